#!/usr/bin/env python3
"""start_time.py - how long the server stand-in takes to start: from its launch until every task of ServerTasks has
started (the router and the SMTP listener each said it works, `ready` written), over STARTS starts and stops.

The installation is a temporary one (no extension, no hook) whose notes.ini also holds 300 settings of other programs,
as a real server's does, so that a check of notes.ini at start has lines to read. With a BASELINE build folder the
same is measured for that build too, in alternating rounds on one installation of each, and the ratio of the medians
printed; RV_BUILD_DIR names the build measured.

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support start_time.py [STARTS] [BASELINE]
"""
import json
import os
import statistics
import subprocess
import sys
import time

ROUNDS = 4
OTHER_SETTINGS = 300
POLL_SECONDS = 0.001


def measure(starts):
    """In a worker: the start times of one installation of RV_BUILD_DIR's build, in seconds."""
    from installation import SERVER_MARK, Installation

    server = Installation(ini={"Bench_Other_%d" % i: "value %d" % i for i in range(OTHER_SETTINGS)})
    ready = os.path.join(server.data, ".standin", "ready")
    times = []
    try:
        for _ in range(starts):
            server.output = open(os.path.join(server.root, "nserver.out"), "ab")
            begun = time.monotonic()
            server.process = subprocess.Popen([os.path.join(server.prog, "nserver")], cwd=server.prog,
                                              env=dict(server.env, **{SERVER_MARK: server.root}),
                                              stdin=subprocess.DEVNULL, stdout=server.output,
                                              stderr=subprocess.STDOUT, start_new_session=True)
            while not os.path.exists(ready):
                if server.process.poll() is not None:
                    raise SystemExit("nserver ended with %d" % server.process.returncode)
                time.sleep(POLL_SECONDS)
            times.append(time.monotonic() - begun)
            if server.stop() != 0:
                raise SystemExit("nserver did not stop with 0")
    finally:
        server.close()
    return times


def run_worker(build, starts):
    done = subprocess.run([sys.executable, __file__, "--worker", str(starts)], capture_output=True, text=True,
                          env=dict(os.environ, RV_BUILD_DIR=build))
    if done.returncode != 0:
        raise SystemExit("measuring %s failed: %s" % (build, done.stderr))
    return json.loads(done.stdout)


def main():
    if sys.argv[1:2] == ["--worker"]:
        print(json.dumps(measure(int(sys.argv[2]))))
        return
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    builds = [os.environ.get("RV_BUILD_DIR", "build/release")] + sys.argv[2:3]
    times = {build: [] for build in builds}
    for _ in range(ROUNDS):
        for build in builds:
            times[build] += run_worker(build, max(1, starts // ROUNDS))
    for build in builds:
        print("%s: %d starts, median %.1f ms, mean %.1f ms, fastest %.1f ms"
              % (build, len(times[build]), 1000 * statistics.median(times[build]),
                 1000 * statistics.mean(times[build]), 1000 * min(times[build])))
    if len(builds) == 2:
        print("median start time, measured / baseline: %.3f"
              % (statistics.median(times[builds[0]]) / statistics.median(times[builds[1]])))


if __name__ == "__main__":
    main()

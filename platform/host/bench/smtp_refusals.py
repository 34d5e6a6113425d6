#!/usr/bin/env python3
"""smtp_refusals.py - the SMTP listener's refusal path under a flood, for a baseline build and the build under test in
one run: the console log's bytes and the listener's CPU time per refusal, and their ratio.

Each measurement sets up a temporary installation of the build (the listener alone, StandIn_SMTPMaxSize 1000), starts
nserver, and lets SESSIONS clients send TRANSACTIONS refused transactions in all, each over one connection of its own
that said EHLO first, every transaction of one kind:
  recipient  MAIL FROM, RCPT TO an address no user has (550), RSET
  size       MAIL FROM with a SIZE over the limit (552)
  command    a command the listener does not know (500)
  order      DATA before MAIL (503)
It counts the bytes console.log gains from the first transaction until the listener has said how many refusals it did
not show (the span after the flood is waited out), and the user and system time of nsmtp.exe over the same stretch
(/proc/<pid>/stat). The builds take turns, ROUNDS times; the median of each is reported per refusal, with the ratio
of the build under test to the baseline, and beside the bytes the spans of one second the flood's lines took and the
bytes per span. A build that writes no line for a kind has no byte ratio for it.

Usage: PYTHONPATH=tests/support smtp_refusals.py BASELINE_BUILD BUILD [TRANSACTIONS] [SESSIONS] [ROUNDS]
"""
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

KINDS = {
    "recipient": ([b"MAIL FROM:<flood@x.test>", b"RCPT TO:<nobody@acme.test>", b"RSET"], b"550"),
    "size": ([b"MAIL FROM:<flood@x.test> SIZE=5000"], b"552"),
    "command": ([b"FLOOD now"], b"500"),
    "order": ([b"DATA"], b"503"),
}
MAX_SIZE = "1000"
# The listener says how many refusals it hid once their second is over; it looks every 100 ms.
SPAN_SECONDS = 1.5
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime and stime: fields 14 and 15 of the line


def flood(port, kind, transactions, sessions):
    """Runs the flood; answers the number of refusals the clients were told."""
    commands, code = KINDS[kind]
    barrier = threading.Barrier(sessions + 1)
    told = [0] * sessions

    def client(n):
        with socket.create_connection(("127.0.0.1", port), timeout=120) as connection:
            reader = connection.makefile("rb")
            reader.readline()
            connection.sendall(b"EHLO bench%d\r\n" % n)
            line = reader.readline()
            while line and not line.startswith(b"250 "):
                line = reader.readline()
            barrier.wait()
            for _ in range(transactions // sessions + (n < transactions % sessions)):
                for command in commands:
                    connection.sendall(command + b"\r\n")
                    told[n] += reader.readline().startswith(code)
            connection.sendall(b"QUIT\r\n")
            reader.readline()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(sessions)]
    for thread in threads:
        thread.start()
    barrier.wait()
    for thread in threads:
        thread.join()
    return sum(told)


def measure(kind, transactions, sessions):
    """In a process whose RV_BUILD_DIR names the build: one flood of one kind; prints its figures as JSON."""
    from installation import Installation, wait_for
    server = Installation(tasks="SMTP", ini={"StandIn_SMTPMaxSize": MAX_SIZE}).start()
    try:
        log = os.path.join(server.data, ".standin", "console.log")
        pid = int(wait_for(lambda: re.search(r"Task SMTP started \(pid (\d+)\)", server.console_log()),
                           what="the listener's pid").group(1))
        bytes_before, cpu_before = os.path.getsize(log), cpu_seconds(pid)
        start = time.monotonic()
        told = flood(server.port, kind, transactions, sessions)
        seconds = time.monotonic() - start
        time.sleep(SPAN_SECONDS)
        written, cpu = os.path.getsize(log) - bytes_before, cpu_seconds(pid) - cpu_before
        with open(log, "rb") as f:
            f.seek(bytes_before)
            spans = f.read().count(b" not shown; at most ")
        server.stop()
        print(json.dumps({"told": told, "bytes": written, "cpu": cpu, "seconds": seconds, "spans": spans}))
    finally:
        server.close()


def run(build, kind, transactions, sessions):
    env = dict(os.environ, RV_BUILD_DIR=os.path.abspath(build))
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", kind, str(transactions),
                           str(sessions)], env=env, capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise SystemExit("the flood on %s failed: %s%s" % (build, done.stdout, done.stderr))
    figures = json.loads(done.stdout.strip().splitlines()[-1])
    if figures["told"] != transactions:
        raise SystemExit("%s: %d of %d transactions were refused as expected" % (build, figures["told"],
                                                                                 transactions))
    return figures


def ratio(after, before):
    return "%.2fx" % (after / before) if before else "n/a"


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--measure":
        measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if len(sys.argv) < 3:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    builds = {"baseline": sys.argv[1], "build": sys.argv[2]}
    transactions = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    sessions = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    print("%d refused transactions from %d sessions, %d rounds, medians per refusal" % (transactions, sessions, rounds))
    # The bound writes at most 10 lines and one count in each second a flood lasts, so its bytes per refusal follow
    # the seconds it took; the bytes per span of one second (a count line ends each) compare the lines themselves.
    print("%-10s %9s %9s %6s | %6s %6s | %9s %9s %6s | %9s %9s %6s" % (
        "kind", "B/ref base", "B/ref new", "ratio", "spans", "spans", "B/span b", "B/span n", "ratio", "CPU us b",
        "CPU us n", "ratio"))
    for kind in KINDS:
        figures = {name: [] for name in builds}
        for _ in range(rounds):
            for name, build in builds.items():
                figures[name].append(run(build, kind, transactions, sessions))
        per = {}
        for name, runs in figures.items():
            per[name] = {"bytes": statistics.median(f["bytes"] for f in runs) / transactions,
                         "cpu": statistics.median(f["cpu"] for f in runs) / transactions * 1e6,
                         "spans": statistics.median(f["spans"] for f in runs),
                         "span_bytes": statistics.median(f["bytes"] / f["spans"] if f["spans"] else 0 for f in runs)}
        base, new = per["baseline"], per["build"]
        print("%-10s %9.2f %9.2f %6s | %6.1f %6.1f | %9.0f %9.0f %6s | %9.1f %9.1f %6s" % (
            kind, base["bytes"], new["bytes"], ratio(new["bytes"], base["bytes"]), base["spans"], new["spans"],
            base["span_bytes"], new["span_bytes"], ratio(new["span_bytes"], base["span_bytes"]), base["cpu"],
            new["cpu"], ratio(new["cpu"], base["cpu"])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()

"""no_process_left.py - run by CTest after every test that starts stand-in servers: no process of such a server of
this build may still run.

A process left behind is listed with its command line and killed, so it loads the machine no longer, and the check
fails. RV_BUILD_DIR names the build.
"""
import os
import signal
import sys

from installation import SERVER_MARK, processes


def main():
    build = os.environ["RV_BUILD_DIR"]
    left = processes(lambda environment: SERVER_MARK in environment and environment.get("RV_BUILD_DIR") == build)
    for pid in left:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            os.kill(pid, signal.SIGKILL)
        except OSError:
            command = "(ended meanwhile)"
        print("left behind: pid %d: %s" % (pid, command))
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())

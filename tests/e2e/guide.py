"""guide.py - the set-up of docs/administration.md, run as written.

Takes the shell blocks of the guide that are marked for it (an HTML comment "<!-- guide-test -->" on the line before
the fence), runs all but the last as one bash script in a scratch folder with BUILD naming the build tree, and checks
the outcome the guide promises: the server accepted the GTUBE sample and the mail-file hook filed it into the user's
"Ravelin" folder, and the statistics table was printed. The last marked block stops the server; it runs whatever
happened before, and the test then waits until no process of the installation is left (killing and failing
otherwise). The scratch folder is removed at the end.

Usage: guide.py BUILD_DIR
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from installation import SERVER_MARK, processes

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GUIDE = os.path.join(SOURCE, "docs", "administration.md")
BLOCK = re.compile(r"^<!-- guide-test -->\n```sh\n(.*?)^```$", re.S | re.M)
MAIL_FILE = os.path.join("data", "mail", "alee.nsf")
SUBJECT = "GTUBE sample"
SCRIPT_SECONDS = 300
STOP_SECONDS = 120
GONE_SECONDS = 60


def blocks():
    with open(GUIDE) as f:
        found = BLOCK.findall(f.read())
    if len(found) < 2:
        raise SystemExit("%s: expected the set-up blocks and a stop block marked <!-- guide-test -->" % GUIDE)
    return found[:-1], found[-1]


def run(script, folder, env, seconds):
    done = subprocess.run(["bash", "-c", "set -euo pipefail\n" + script], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=seconds)
    return done.returncode, done.stdout + done.stderr


def filed_into_ravelin(folder, env):
    """Whether the mail file holds a note with the subject in the folder titled "Ravelin"."""
    done = subprocess.run([os.path.join(folder, "prog", "nsfctl"), "dump", os.path.join(folder, MAIL_FILE), "--json"],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return False, done.stderr
    notes = json.loads(done.stdout)["notes"]
    ravelin = {n["id"] for n in notes if n.get("kind") == "folder" and
               any(i["name"] == "$TITLE" and i["value"] == "Ravelin" for i in n["items"])}
    for note in notes:
        if any(i["name"] == "Subject" and SUBJECT in json.dumps(i["value"]) for i in note["items"]):
            return bool(ravelin & set(note.get("folders", []))), json.dumps(note.get("folders"))
    return False, "no note with the subject %r" % SUBJECT


def left_behind(folder):
    """Waits until no process started for the folder runs; kills and answers those still there after the wait."""
    end = time.monotonic() + GONE_SECONDS
    while time.monotonic() < end:
        if not processes(lambda environment: environment.get(SERVER_MARK) == folder):
            return []
        time.sleep(0.2)
    left = processes(lambda environment: environment.get(SERVER_MARK) == folder)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    build = os.path.abspath(sys.argv[1])
    if shutil.which("swaks") is None:
        raise SystemExit("swaks is not installed (scripts/install-deps.sh installs it)")
    set_up, stop = blocks()
    folder = tempfile.mkdtemp(prefix="rv-guide-")
    env = {k: v for k, v in os.environ.items() if k not in ("NSTANDIN_NOTESINI", "NSTANDIN_TASK")}
    env.update({"BUILD": build, SERVER_MARK: folder})
    failures = []
    try:
        try:
            code, output = run("\n".join(set_up), folder, env, SCRIPT_SECONDS)
            print(output)
            if code != 0:
                failures.append("the set-up blocks ended with exit code %d" % code)
            filed, detail = filed_into_ravelin(folder, env)
            if not filed:
                failures.append("the GTUBE sample is not in the Ravelin folder: %s" % detail)
            if "Per-user counters" not in output:
                failures.append("the statistics table was not printed")
        except subprocess.TimeoutExpired:
            failures.append("the set-up blocks did not end within %d s" % SCRIPT_SECONDS)
        finally:
            try:
                code, output = run(stop, folder, env, STOP_SECONDS)
                print(output)
                if code != 0:
                    failures.append("the stop block ended with exit code %d" % code)
            except subprocess.TimeoutExpired:
                failures.append("the stop block did not end within %d s" % STOP_SECONDS)
            left = left_behind(folder)
            if left:
                failures.append("processes left after the stop block: %s" % left)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

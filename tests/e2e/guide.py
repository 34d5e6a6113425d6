"""guide.py - the set-up of docs/administration.md, run as written.

Takes the shell blocks of the guide that are marked for it (an HTML comment "<!-- guide-test -->" on the line before
the fence), runs those before the block that stops the server ("<!-- guide-test: stop -->") as one bash script in a
scratch folder with BUILD naming the build tree, and checks the outcomes the guide promises: the mail-file hook filed
the GTUBE sample into the user's "Ravelin" folder and the statistics table was printed; after the recipes of
"Changing settings" (a user added and imported at once, the spam handling, threshold and languages, a user's filter
switch and own lists, the server's sender filter, a restart, a refused login to the engine) each of their messages
ended where the guide says, the SMTP extension's log names the refused login, and the log lines the guide calls
harmless are there. The stop block runs whatever happened before, and the test then waits until no process of the
installation is left (killing and failing otherwise). The marked blocks after it (the example of nsfctl ini) run
last, as one script: notes.ini then has lost every line of the setting they remove and kept every other line. The
scratch folder is removed at the end.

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

from installation import SERVER_MARK, processes, product_log

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GUIDE = os.path.join(SOURCE, "docs", "administration.md")
BLOCK = re.compile(r"^<!-- guide-test(: stop)? -->\n```sh\n(.*?)^```$", re.S | re.M)
# Where each message of the guide ends, by mail file and subject: its "Ravelin" folder, its inbox, or nowhere.
EXPECTED_PLACES = {
    ("alee", "GTUBE sample"): "Ravelin",
    ("alee", "Mild offer"): "deleted",
    ("alee", "Gruss"): "Ravelin",
    ("alee", "Offer"): "Ravelin",
    ("alee", "GTUBE from a friend"): "inbox",
    ("alee", "Pushy"): "Ravelin",
    ("alee", "Refused login"): "inbox",
}
EXPECTED_PLACES.update({("bstone", subject): "inbox" for subject in
                        ("Mild offer", "Gruss", "Offer", "GTUBE from a friend", "Pushy", "Refused login")})
# Left on a message only when the hook found no profile of its user; gone from Bob's once his profile was imported.
VERDICT_ITEMS = {"RavelinSPAM", "RavelinCaughtInSenderfilter", "RavelinMove"}
# The lines the guide calls harmless on a fresh installation, by the log that holds them.
HARMLESS_LINES = {"rvsmtp": "Servergroupname invalid.",
                  "rvschd": "Scanning Engine Update: RV Scheduler: The server was unreachable."}
# What the SMTP extension logs for a message the engine would not scan for the credentials it was given.
REFUSED_LOGIN = ("Ravelin login was invalid: The credentials provided were rejected by the anti spam community "
                 "servers. Or no credentials were provided.")
# The setting the example of nsfctl ini after the stop sets and removes again.
REMOVED_SETTING = "StandIn_SMTPPort"
SCRIPT_SECONDS = 300
STOP_SECONDS = 120
GONE_SECONDS = 60


def blocks():
    """The marked blocks before the stop block, the stop block, and the marked blocks after it."""
    with open(GUIDE) as f:
        found = BLOCK.findall(f.read())
    stops = [index for index, (stop, _) in enumerate(found) if stop]
    if len(stops) != 1 or stops[0] == 0:
        raise SystemExit("%s: expected set-up blocks marked <!-- guide-test --> and one stop block after them marked "
                         "<!-- guide-test: stop -->" % GUIDE)
    scripts = [script for _, script in found]
    return scripts[:stops[0]], scripts[stops[0]], scripts[stops[0] + 1:]


def run(script, folder, env, seconds):
    done = subprocess.run(["bash", "-c", "set -euo pipefail\n" + script], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=seconds)
    return done.returncode, done.stdout + done.stderr


def subject_of(note):
    for item in note["items"]:
        if item["name"] == "Subject":
            value = item["value"]
            return value["rfc822"][2] if isinstance(value, dict) else value
    return None


def places(folder, env):
    """{(mail file, subject): "Ravelin" | "inbox"} of the users' mail files, and the verdict items found on Bob's
    messages."""
    found, leftovers = {}, {}
    for user in ("alee", "bstone"):
        done = subprocess.run([os.path.join(folder, "prog", "nsfctl"), "dump",
                               os.path.join(folder, "data", "mail", user + ".nsf"), "--json"],
                              capture_output=True, text=True, env=env)
        if done.returncode != 0:
            continue
        notes = json.loads(done.stdout)["notes"]
        ravelin = {n["id"] for n in notes if n.get("kind") == "folder" and
                   any(i["name"] == "$TITLE" and i["value"] == "Ravelin" for i in n["items"])}
        for note in notes:
            subject = subject_of(note)
            if note.get("class") != 1 or "profile" in note or subject is None:
                continue
            found[(user, subject)] = "Ravelin" if ravelin & set(note.get("folders", [])) else "inbox"
            items = {i["name"] for i in note["items"]} & VERDICT_ITEMS
            if user == "bstone" and items:
                leftovers[subject] = sorted(items)
    return found, leftovers


def check_outcomes(folder, env, output):
    failures = []
    found, leftovers = places(folder, env)
    for key, expected in sorted(EXPECTED_PLACES.items()):
        if found.get(key, "deleted") != expected:
            failures.append("%s / %s: %s, the guide says %s" % (key[0], key[1], found.get(key, "deleted"), expected))
    if leftovers:
        failures.append("Bob's messages kept verdict items, so the hook found no profile of his: %s" % leftovers)
    if "Per-user counters" not in output:
        failures.append("the statistics table was not printed")
    if REFUSED_LOGIN not in product_log(os.path.join(folder, "data"), "rvsmtp"):
        failures.append("the rvsmtp log does not name the refused login: %r" % REFUSED_LOGIN)
    for program, line in sorted(HARMLESS_LINES.items()):
        if line not in product_log(os.path.join(folder, "data"), program):
            failures.append("the %s log has no %r, which the guide calls harmless" % (program, line))
    return failures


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


def notes_ini_lines(folder):
    with open(os.path.join(folder, "prog", "notes.ini")) as f:
        return f.read().splitlines()


def run_after_stop(after, folder, env):
    """Runs the marked blocks after the stop block; answers the failures. They set and remove REMOVED_SETTING: every
    line of that name goes, every other line stays as it was."""
    if not after:
        return []
    try:
        before = notes_ini_lines(folder)
    except OSError as error:
        return ["notes.ini cannot be read before the blocks after the stop: %s" % error]
    try:
        code, output = run("\n".join(after), folder, env, STOP_SECONDS)
    except subprocess.TimeoutExpired:
        return ["the blocks after the stop did not end within %d s" % STOP_SECONDS]
    print(output)
    if code != 0:
        return ["the blocks after the stop ended with exit code %d" % code]
    kept = [line for line in before if line.split("=", 1)[0].strip().lower() != REMOVED_SETTING.lower()]
    if kept == before:
        return ["notes.ini had no %s line for the blocks after the stop to remove" % REMOVED_SETTING]
    now = notes_ini_lines(folder)
    if now != kept:
        return ["after the blocks after the stop notes.ini holds %r, the guide says %r" % (now, kept)]
    return []


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    build = os.path.abspath(sys.argv[1])
    if shutil.which("swaks") is None:
        raise SystemExit("swaks is not installed (scripts/install-deps.sh installs it)")
    set_up, stop, after = blocks()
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
            failures += check_outcomes(folder, env, output)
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
        failures += run_after_stop(after, folder, env)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

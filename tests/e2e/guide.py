"""guide.py - the set-up of docs/administration.md, run as written.

Takes the shell blocks of the guide that are marked for it (an HTML comment "<!-- guide-test -->" on the line before
the fence), runs those before the block that stops the server ("<!-- guide-test: stop -->") as one bash script in a
scratch folder with BUILD naming the build tree, and checks the outcomes the guide promises: the mail-file hook filed
the GTUBE sample into the user's "Ravelin" folder and the statistics table was printed; after the recipes of
"Changing settings" (a user added and imported at once, the spam handling, threshold and languages, a user's filter
switch and own lists, the server's sender filter, a restart, a refused login to the engine) each of their messages
ended where the guide says, the SMTP extension's log names the refused login, the log lines the guide calls
harmless are there, and nothing under the data directory of the running server is readable by others. The stop block runs whatever happened before, and the test then waits until no process of the
installation is left (killing and failing otherwise). The marked blocks after it run last, one after the other, and
each section's outcomes are checked: after the example of nsfctl ini notes.ini has lost every line of the setting it
removes and kept every other line; the block of "Community credentials" finds no task that loaded the engine
without them; nothing under the data directory is readable by others, and under the program
directory only programs, libraries and links; the logs are named, laid out, counted and exported as "Logs" says; the
statistics hold the counts "Statistics and per-user counters" gives; the health report has its sections in order
with the lines "The health report" names; nserver, nsfctl and the signing script answer --help with their usage, and
nsfctl names a command it does not know; the recipe of "Starting, stopping and restarting" tells a killed server's files
from a running one's, the next start replaces them with its line and a hang-up stops the server as quit does; and, tried
on copies of notes.ini, nsfctl ini names a setting nobody reads, a file as an editor saves it (a byte order mark, blanks
after values, a line without '=') is read as it shows, a ServerTasks without the router is named and a ServerName that
is nobody's mail server ends the start, each with the line "notes.ini settings" quotes. Before anything runs, the
sentences of those sections that state what the test checks must stand in the guide word for word, so a changed sentence
fails until the test checks what it now says. The scratch folder is removed at the end.

Usage: guide.py BUILD_DIR
"""
import glob
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from installation import SERVER_MARK, processes, product_log, wait_for

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GUIDE = os.path.join(SOURCE, "docs", "administration.md")
BLOCK = re.compile(r"^<!-- guide-test(: stop)? -->\n```sh\n(.*?)^```$", re.S | re.M)
HEADING = re.compile(r"^## (.+)$", re.M)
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
# What the stand-in engine says at a task's start without the community credentials, and the check of the guide's
# block that looks for it: the set-up gives both settings before the first start, so no task lacked them.
UNSCANNED = "the scanning engine has no community credentials, every message passes unscanned: "
NO_TASK_LACKED = "no task lacked the credentials"
# The setting the example of nsfctl ini after the stop sets and removes again.
REMOVED_SETTING = "StandIn_SMTPPort"
# The messages of the set-up and the recipes: SMTP accepts each once and the router delivers one copy per recipient.
ACCEPTED_MESSAGES = 7
DELIVERIES = 13
# A product log's name, the start of an entry's line and the first entry.
LOG_NAME = re.compile(r"^Ravelin-(rvsmtp|rvrouter|rvschd|DIAGNOSTIC|TESTLOGFILE)-\d{14}\.log$")
ENTRY = re.compile(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\t\(\d+:\d+\)\t(.*)$")
LOG_MODE = 0o640
# The totals of the statistics after the recipes, in the table's column order, and each user's counters.
STATISTICS_TOTAL = ["Total", "11", "11", "2", "3", "1", "1", "0", "0", "1", "1"]
USER_COUNTERS = {"mail/alee.nsf": ["6", "3", "0", "1"], "mail/bstone.nsf": ["5", "2", "0", "1"]}
# The health report's sections in order, the notes.ini settings its first one shows and the lines of its second.
REPORT_SECTIONS = ["SYSTEM ENVIRONMENT:", "DOMINO ENVIRONMENT VARIABLES:", "FILE CHECK:", "CUSTOMERPROFILE:",
                   "SERVERPROFILE:", "RAVELIN CONFIGURATION", "ACCESS TO RAVELINDIRECTORY:", "SENDERFILTER CACHE",
                   "LOADING DIRECTORY:", "IMPORTING:", "INSTALLED UPDATES:", "Testing Get RVL events:"]
REPORT_SETTINGS = ["ServerTasks", "EXTMGR_ADDINS", "NSF_HOOKS", "NotesProgram", "Directory", "FaultRecovery_Build",
                   "ServerName", "Names", "rvl_use_names_nsf"]
REPORT_ENVIRONMENT = ["rvsmtp.dll was found in EXTMGR_ADDINS.", "rvrouter was found in NSF_HOOKS.",
                      "nrvjobs was found in ServerTasks."]
PATH_PARSING = 'Parsed simulated path for "names.nsf":Complete path (names.nsf)'
USAGES = ["usage: nserver [--notesini PATH]", "usage: nsfctl setup "]
# The server's start line for a folder of the data directory that its user may not write in, as the guide quotes it
# with its placeholders; first_start.py checks the line a server gives against it.
UNWRITABLE_FOLDER = ("[Server] folder <folder> belongs to <owner>, mode <mode>: the server's user <user> may not write "
                     "in it, so no task can make its files there, logs among them")
SIGN_SCRIPT = os.path.join(SOURCE, "platform", "win", "scripts", "sign-file.sh")
UNKNOWN_COMMAND = "nsfctl: unknown command 'bogus'"
# What the server says of notes.ini as an editor may leave it, and of a name that nobody reads when nsfctl sets it.
NO_EQUALS = '[Server] notes.ini: a line names StandIn_SMTPMaxSize but has no "=": it sets nothing'
NO_ROUTER = '[Server] notes.ini: ServerTasks "SMTP" has no Router task: the server takes mail by SMTP and delivers none'
PASSWORD_BLANK = "[Server] notes.ini: the value of rvl_community_password ends with a blank or tab, which is part of it"
UNREAD = ['nsfctl: no program reads "ServerNmae"; did you mean ServerName?', 'nsfctl: no program reads "SpamHandlng"']
NOBODYS_SERVER = ('nserver: notes.ini ServerName "%s" is the mail server of nobody in the directory, whose people are '
                  "on %s: their mail would be accepted and never delivered")
STOPPED = "[Server] Server stopped"
# What the server writes when it finds a killed server's files, and what the recipe says when no server runs.
REPLACED = re.compile(r"\[Server\] Replaced ready and nserver\.pid of a server that ended without stopping "
                      r"\(pid \d+\)\n")
NOT_RUNNING = "no server runs"
# What the sections whose outcomes the test checks say of them, word for word (line breaks read as blanks): a
# sentence changed in the guide fails the test until the test checks what the sentence now says. A health report by
# root before the server's first start and a product folder the server may not write in need a server of another user
# than the tools': first_start.py checks what the guide says of them.
GUIDE_SAYS = {
    "notes.ini settings": [
        "Blanks and tabs at either end of a value are not part of it",
        "`%s`" % PASSWORD_BLANK,
        "the byte order mark a Windows editor writes at its start is skipped, and the `[Notes]` line may be missing",
        "`%s`" % NO_EQUALS,
        "`%s`" % NO_ROUTER.replace('"SMTP"', '"<value>"'),
        "A name that no program reads is written all the same and named on the standard error",
        "`%s`, or `%s`" % tuple(UNREAD),
        "the exit code is 0 as for any other name",
        "without it the server does not start, nor when it is the mail server of nobody in the directory"],
    "Starting, stopping and restarting": [
        "`%s`" % NOBODYS_SERVER % ("<name>", "<servers>"),
        "takes away `ready` and `nserver.pid`, writes `%s` and exits with 0. SIGTERM, SIGINT (Ctrl-C in the "
        "foreground) or SIGHUP (the terminal closed) does the same" % STOPPED,
        "`ready` and `nserver.pid` stay, and the pid in `nserver.pid` names no running process",
        "`[Server] Replaced ready and nserver.pid of a server that ended without stopping (pid <n>)`"],
    "Who may read what": [
        "nothing in it is readable by the other users of the machine",
        "`find` names nothing under the data directory, and under the program directory only the programs, the "
        "libraries and their links"],
    "Community credentials": [
        "The stand-in engine of this build says so once more, when a task loads it: at the start of `SMTP` and of "
        "`nrvjobs`, without the credentials, each writes one console line that names every setting missing or "
        "unusable and never a value",
        "`[SMTP] nsmtp.exe: %snotes.ini has no rvl_community_account and notes.ini has no rvl_community_password`"
        % UNSCANNED,
        "the other causes it names are `rvl_community_account is 0 or not a number` and `rvl_community_password is "
        "empty`. Credentials the engine refuses (the third line above) give no such line"],
    "Logs": [
        "task starts (those of `load <task>` too) and ends",
        "one per accepted message, per refusal and per delivery",
        "for each reply from 400 to 599 but that to a message that could not be stored",
        "what the client sent is shown with its control characters and the bytes that are not UTF-8 escaped (a lone "
        "byte 0x9B reads `\\x9B`), and cut after 256 bytes, where `...` marks the cut",
        '`refused command "<command>": 500 5.5.2 Command not recognized (not a command of EHLO, HELO, MAIL, RCPT, '
        'DATA, RSET, NOOP and QUIT)`; an empty line (a bare line feed too) reads `refused command "": 500 5.5.2 '
        'Command not recognized (an empty line)`',
        '`refused command "<command>": 500 5.5.2 Line too long (the command line is longer than 65536 bytes)`',
        '`refused command "EHLO": 501 5.5.4 Syntax: EHLO hostname (no host name after EHLO)`',
        '`refused command "MAIL": 501 5.5.4 Syntax: MAIL FROM:<address> (no FROM: after MAIL)`, `refused command '
        '"RCPT": 501 5.5.4 Syntax: RCPT TO:<address> (no TO: after RCPT)`',
        '`refused command "MAIL": 503 5.5.1 Send HELO/EHLO first (MAIL before EHLO or HELO)`; `refused command '
        '"RCPT": 503 5.5.1 Need MAIL first (RCPT before MAIL)` (`DATA` alike); `refused command "DATA": 503 5.5.1 '
        'Need RCPT first (DATA before any recipient was accepted)`',
        "`refused sender <address>: 501 5.1.7 Bad sender address syntax (<fault>)`, `refused recipient <address>: "
        "501 5.1.3 Bad recipient address syntax (<fault>)`; the fault is `no > closes the address`, `a blank in the "
        "address`, `a control character in the address`, `an angle bracket in the address`, `the address has <n> "
        "bytes, more than 256` or, for a recipient, `no @ in the address`",
        "`refused message from <sender>: 501 5.5.4 Bad SIZE parameter (SIZE=<value> is not a whole number of bytes)`",
        "`refused message from <sender>: 452 4.3.1 Insufficient system storage (the data directory has less than <n> "
        "bytes free: the declared size and 1048576 to spare)`",
        "`closed connection: 421 4.3.2 Service shutting down (the listener stops, and the dialogue did not end within "
        "10 s)` (`closed connection, losing the message from <sender>` while it sent a message's data)",
        "A log file is named after its program and the time it was opened",
        "starts with the line `STARTING LOG`. Each entry starts a line with its time stamp, the process and thread id "
        "and its text, separated by tabs; an entry of several lines",
        "goes on in lines of their own without a time stamp",
        "the files are readable and writable by their owner, readable by their group and closed to others",
        'reads "filed by hook" or "deleted by hook"',
        "The first of them to write a profile note makes the file",
        "each becomes a document of form `rvLog` with the file attached",
        "Below log level 4 it then deletes each exported file that no program holds open any more",
        "`nsfctl dump` names an attached file (name, size, MD5)"],
    "Statistics and per-user counters": [
        "the total reads %s `incoming` and %s `scanned`" % tuple(STATISTICS_TOTAL[1:3]),
        "`scanned` counts each message the SMTP extension gave a verdict, the engine's or the server's sender "
        "filter's, so the two copies of \"Offer\", which the server's black list marked without asking the engine, "
        "are among the %s" % STATISTICS_TOTAL[2],
        "%s `marked_spam`" % STATISTICS_TOTAL[4], "%s `identified_spam`" % STATISTICS_TOTAL[3],
        "%s `sender_filter` and %s `id_sender_filter`" % tuple(STATISTICS_TOTAL[5:7]),
        "%s `marked_language` and %s `identified_language`" % (STATISTICS_TOTAL[10], STATISTICS_TOTAL[9]),
        "Ann's row reads %s `stat_incoming`, %s `stat_spam` and %s `stat_language`, Bob's %s, %s and %s"
        % tuple(USER_COUNTERS["mail/alee.nsf"][:2] + USER_COUNTERS["mail/alee.nsf"][3:] +
                USER_COUNTERS["mail/bstone.nsf"][:2] + USER_COUNTERS["mail/bstone.nsf"][3:])],
    "The health report": [
        "ends with exit code 1 when the report is complete",
        "`%s, …`), which the report does not hold" % PATH_PARSING,
        "the notes.ini settings the product reads (%s; never the community settings"
        % ", ".join("`%s`" % name for name in REPORT_SETTINGS),
        "three lines that say whether `rvsmtp.dll` is in `EXTMGR_ADDINS`, `rvrouter` in `NSF_HOOKS` and `nrvjobs` in "
        "`ServerTasks`",
        "which leaves the file `Ravelin-TESTLOGFILE-<time>.log` there",
        "FILE CHECK ends with the profile-note lock file: `<path> can be locked.`",
        "Run as root (before the server's first start, say), it gives the folder and the logs to the owner and group "
        "of the data directory, so the server's own user still writes its logs there and the log export of "
        "`nrvjobs` still takes the report",
        "is named once when the server starts, with its owner and mode: `%s`" % UNWRITABLE_FOLDER,
        "the SMTP extension, the mail-file hook and `nrvjobs` cannot open their logs and do not start (`Ravelin "
        "rvsmtp will not start up. The logfile(<path>) could not be opened.`), while the server takes and delivers "
        "mail unscanned"] +
        ['"%s"' % section.rstrip(":") for section in REPORT_SECTIONS],
    "Conventions fixed by design": [
        "`nserver --help`, `nsfctl help`, `nsfctl help COMMAND`, `nsfctl COMMAND --help` and `sign-file.sh --help` "
        "print the usage and end with 0",
        "A command that `nsfctl` does not know is named with the usage on the standard error and ends with 1, asked "
        "for help (`nsfctl help bogus`) or not: `%s`" % UNKNOWN_COMMAND],
}
SCRIPT_SECONDS = 300
STOP_SECONDS = 120
GONE_SECONDS = 60


def guide_disagrees(path=GUIDE):
    """The sentences of GUIDE_SAYS that the guide at path no longer holds, each with its section."""
    with open(path) as f:
        text = f.read()
    sections = {}
    for heading in HEADING.finditer(text):
        end = text.find("\n## ", heading.end())
        sections[heading.group(1)] = " ".join(text[heading.end():end if end >= 0 else len(text)].split())
    return ["the guide's section %r no longer says %r, which the test checks" % (section, sentence)
            for section, sentences in GUIDE_SAYS.items() for sentence in sentences
            if sentence not in sections.get(section, "")]


def blocks():
    """The marked blocks before the stop block, the stop block, and the marked blocks after it with the title of the
    section each stands in."""
    with open(GUIDE) as f:
        text = f.read()
    found = []
    for match in BLOCK.finditer(text):
        headings = HEADING.findall(text, 0, match.start())
        found.append((headings[-1] if headings else "", bool(match.group(1)), match.group(2)))
    stops = [index for index, (_, stop, _) in enumerate(found) if stop]
    if len(stops) != 1 or stops[0] == 0:
        raise SystemExit("%s: expected set-up blocks marked <!-- guide-test --> and one stop block after them marked "
                         "<!-- guide-test: stop -->" % GUIDE)
    scripts = [script for _, _, script in found]
    after = [(section, script) for section, _, script in found[stops[0] + 1:]]
    return scripts[:stops[0]], scripts[stops[0]], after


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
    # The running server's own files (its socket, pid and ready files) are there only now.
    failures += ["while the server runs: " + failure for failure in readable_entries(folder, ("data",))]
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


def check_notes_ini(before, folder):
    """The example of nsfctl ini sets and removes REMOVED_SETTING: every line of that name goes, every other line
    stays as it was."""
    kept = [line for line in before if line.split("=", 1)[0].strip().lower() != REMOVED_SETTING.lower()]
    if kept == before:
        return ["notes.ini had no %s line for the blocks after the stop to remove" % REMOVED_SETTING]
    now = notes_ini_lines(folder)
    if now != kept:
        return ["after the blocks after the stop notes.ini holds %r, the guide says %r" % (now, kept)]
    return []


def readable_entries(folder, tops):
    """What others may read under the folders: nothing under data/; under prog/ only the folder, programs, libraries
    and links."""
    failures = []
    for top in tops:
        paths = [os.path.join(folder, top)]
        for root, folders, files in os.walk(paths[0]):
            paths += [os.path.join(root, name) for name in folders + files]
        for path in paths:
            try:
                mode = os.lstat(path).st_mode
            except FileNotFoundError:
                continue  # a running server's file that went meanwhile
            if mode & stat.S_IROTH == 0:
                continue
            program = stat.S_ISREG(mode) and mode & stat.S_IXUSR
            if top == "data" or not (path == paths[0] or stat.S_ISLNK(mode) or program):
                failures.append("%s is readable by others (mode %o)" % (os.path.relpath(path, folder), mode))
    return failures


def check_modes(folder, env, output):
    failures = readable_entries(folder, ("data", "prog"))
    listed = [line for line in output.splitlines() if line.strip()]
    if any(not line.startswith("prog") for line in listed) or not listed:
        failures.append("find named other entries than the program directory's: %r" % listed)
    return failures


def log_lines(path):
    with open(path, errors="replace", newline="") as f:
        return f.read().split("\r\n")[:-1]


def check_log_files(folder):
    """Each product log is named after its program and time, private to owner and group, starts with STARTING LOG,
    and each line is an entry or the continuation of one."""
    failures = []
    logs = glob.glob(os.path.join(folder, "data", "Ravelin", "*.log"))
    for path in logs:
        name = os.path.basename(path)
        if not LOG_NAME.match(name):
            failures.append("the log %s is not named after its program and time" % name)
        if os.stat(path).st_mode & 0o777 != LOG_MODE:
            failures.append("the log %s has mode %o, the guide says %o" % (name, os.stat(path).st_mode & 0o777,
                                                                             LOG_MODE))
        lines = log_lines(path)
        first = ENTRY.match(lines[0]) if lines else None
        if not first or first.group(1) != "STARTING LOG":
            failures.append("the log %s does not start with STARTING LOG: %r" % (name, lines[:1]))
        strays = [line for line in lines if not ENTRY.match(line) and line and not line.startswith("\t")]
        if strays:
            failures.append("the log %s has lines that neither start an entry nor go on with one: %r" % (name, strays))
    if not any("rvsmtp" in path for path in logs):
        failures.append("no rvsmtp log is left in the product folder: %r" % logs)
    return failures


def check_logs(folder, env, output):
    failures = check_log_files(folder)
    with open(os.path.join(folder, "data", ".standin", "console.log"), errors="replace") as f:
        console = f.read()
    for line in ("[Server] Task Router started", "[Server] Task SMTP started", "[Server] Task nrvjobs started",
                 "[Server] Task SMTP ended", "filed by hook", "deleted by hook"):
        if line not in console:
            failures.append("console.log has no %r" % line)
    # Every start of nrvjobs is logged: one at each server start, one at each "load nrvjobs".
    starts = console.count("[Server] Server Mail1/Acme starting") + console.count("[Server] Console: load nrvjobs\n")
    if console.count("[Server] Task nrvjobs started (pid ") != starts:
        failures.append("console.log has %d starts of nrvjobs, the server's starts and the loads make %d"
                        % (console.count("[Server] Task nrvjobs started (pid "), starts))
    accepted, delivered = console.count("SMTP: accepted note "), console.count("Router: note ")
    if (accepted, delivered) != (ACCEPTED_MESSAGES, DELIVERIES):
        failures.append("console.log has %d accepted and %d delivery lines, the guide's messages make %d and %d"
                        % (accepted, delivered, ACCEPTED_MESSAGES, DELIVERIES))
    done = subprocess.run([os.path.join(folder, "prog", "nsfctl"), "dump", os.path.join(folder, "data", "RURizi.zor"),
                           "--json"], capture_output=True, text=True, env=env)
    exported = {}
    for note in json.loads(done.stdout)["notes"] if done.returncode == 0 else []:
        items = {item["name"]: item["value"] for item in note["items"]}
        if items.get("Form") == "rvLog":
            exported[items.get("LogFile")] = items.get("$FILE")
    for program in ("rvsmtp", "rvrouter", "rvschd"):
        if not any(name and "-%s-" % program in name for name in exported):
            failures.append("no %s log was exported into RURizi.zor: %r" % (program, sorted(exported)))
    attached = [name for name, attachment in exported.items()
                if isinstance(attachment, dict) and attachment.get("file") == name and "md5" in attachment]
    if len(attached) != len(exported):
        failures.append("not every exported log carries its file by name, size and MD5: %r" % exported)
    product = os.path.join(folder, "data", "Ravelin")
    if all(os.path.exists(os.path.join(product, name)) for name in exported):
        failures.append("below log level 4 an exported log of an ended task is deleted, yet all are there")
    if not os.path.exists(os.path.join(product, "rvprofile.lock")):
        failures.append("the first writer of a profile note made no rvprofile.lock")
    if '"LogFile"' not in output:
        failures.append("the dump of the Logs block named no exported log")
    return failures


def check_statistics(folder, env, output):
    table = [line.split() for line in output.splitlines()]
    failures = []
    totals = [row for row in table if row[:1] == ["Total"]]
    if totals != [STATISTICS_TOTAL, STATISTICS_TOTAL]:
        failures.append("the totals of every server and of Mail1/Acme read %r, the guide says %r twice"
                        % (totals, STATISTICS_TOTAL))
    for mail_file, counters in sorted(USER_COUNTERS.items()):
        rows = [row[-4:] for row in table if mail_file in row]
        if rows != [counters, counters]:
            failures.append("the counters of %s read %r, the guide says %r in both tables" % (mail_file, rows,
                                                                                             counters))
    return failures


def report_entries(path):
    """The report's entries: the text of each entry's first line and the lines that go on with it, stripped."""
    entries = []
    for line in log_lines(path):
        entry = ENTRY.match(line)
        if entry:
            entries.append([entry.group(1)])
        elif entries and line.strip():
            entries[-1].append(line.strip())
    return entries


def check_health_report(folder, env, output):
    reports = sorted(glob.glob(os.path.join(folder, "data", "Ravelin", "Ravelin-DIAGNOSTIC-*.log")))
    if not reports or reports[-1] not in output:
        return ["rvhealth named no report it wrote: %r, %r" % (reports, output)]
    failures = []
    with open(reports[-1], errors="replace") as f:
        text = f.read()
    at = -1
    for section in REPORT_SECTIONS:
        found = text.find(section, at + 1)
        if found < 0:
            failures.append("the report has no section %r after the ones before it" % section)
        at = max(at, found)
    entries = {lines[0]: lines[1:] for lines in report_entries(reports[-1]) if lines[0]}
    settings = [line.split("=", 1)[0] for line in entries.get("SYSTEM ENVIRONMENT:", [])]
    if settings != REPORT_SETTINGS:
        failures.append("SYSTEM ENVIRONMENT shows %r, the guide says %r" % (settings, REPORT_SETTINGS))
    if entries.get("DOMINO ENVIRONMENT VARIABLES:") != REPORT_ENVIRONMENT:
        failures.append("DOMINO ENVIRONMENT VARIABLES holds %r" % entries.get("DOMINO ENVIRONMENT VARIABLES:"))
    lock = os.path.join(folder, "data", "Ravelin", "rvprofile.lock") + " can be locked."
    if entries.get("FILE CHECK:", [""])[-1] != lock:
        failures.append("FILE CHECK does not end with %r: %r" % (lock, entries.get("FILE CHECK:")))
    if "rvl_community" in text:
        failures.append("the report names a community setting")
    if not glob.glob(os.path.join(folder, "data", "Ravelin", "Ravelin-TESTLOGFILE-*.log")):
        failures.append("the write test left no Ravelin-TESTLOGFILE log")
    if PATH_PARSING not in output or "Parsed simulated path" in text:
        failures.append("the path parsing line is not on the console alone")
    return failures


def check_credentials(folder, env, output):
    failures = []
    if output.strip() != NO_TASK_LACKED:
        failures.append("the block looking for tasks without credentials printed %r, the guide's set-up gives both "
                        "settings before the first start" % output)
    with open(os.path.join(folder, "data", ".standin", "console.log"), errors="replace") as f:
        if UNSCANNED in f.read():
            failures.append("console.log has the engine's line for missing credentials: %r" % UNSCANNED)
    return failures


def check_usages(folder, env, output):
    failures = ["no %r in the answers to --help" % usage for usage in USAGES if usage not in output]
    done = subprocess.run([SIGN_SCRIPT, "--help"], capture_output=True, text=True)
    if (done.returncode, done.stdout.startswith("usage: ")) != (0, True):
        failures.append("sign-file.sh --help ended with %d: %r" % (done.returncode, done.stdout + done.stderr))
    done = subprocess.run([os.path.join(folder, "prog", "nsfctl"), "help", "bogus"], capture_output=True, text=True,
                          env=env)
    if done.returncode != 1 or not done.stderr.startswith(UNKNOWN_COMMAND + "\n") or done.stdout:
        failures.append("nsfctl help bogus ended with %d: %r" % (done.returncode, done.stdout + done.stderr))
    return failures


def console_log(folder):
    with open(os.path.join(folder, "data", ".standin", "console.log"), errors="replace") as f:
        return f.read()


def check_signal_stops(folder, env, output):
    """The recipe of "Starting, stopping and restarting": a killed server's files told from a running one's and
    replaced by the next start, which a hang-up stops as quit does."""
    failures = []
    if NOT_RUNNING not in output:
        failures.append("after the kill the recipe did not find that no server runs: %r" % output)
    log = console_log(folder)
    if not REPLACED.search(log):
        failures.append("the start after the kill did not say it replaced ready and nserver.pid")
    if not log.endswith(STOPPED + "\n"):
        failures.append("the console log does not end with %r after the hang-up: %r" % (STOPPED, log[-300:]))
    for name in ("ready", "nserver.pid"):
        if os.path.exists(os.path.join(folder, "data", ".standin", name)):
            failures.append("%s is left after the hang-up" % name)
    left = left_behind(folder)
    if left:
        failures.append("processes left after the recipe: %s" % left)
    return failures


def notes_ini_copy(folder, name, change):
    """A copy of the installation's notes.ini, its lines given to change; answers its path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write("".join(line + "\r\n" for line in change(notes_ini_lines(folder))))
    return path


def check_settings(folder, env, output):
    """What "notes.ini settings" says of values, of lines without '=' and of names nobody reads, tried on copies of
    the installation's notes.ini: nsfctl ini names the unread names and writes them; a server whose notes.ini an
    editor saved with a byte order mark, without [Notes] and with blanks after the values starts under its name and
    names the line without '=', the password's blank and the missing router; a ServerName that is nobody's mail
    server ends the start."""
    failures = []
    copy = notes_ini_copy(folder, "misspelt.ini", lambda lines: lines)
    done = subprocess.run([os.path.join(folder, "prog", "nsfctl"), "ini", copy, "ServerNmae=Mail1/Acme",
                           "SpamHandlng=2"], capture_output=True, text=True, env=env)
    with open(copy) as f:
        written = f.read()
    if (done.returncode, done.stderr.splitlines()) != (0, UNREAD) or "\nSpamHandlng=2\n" not in written:
        failures.append("nsfctl ini with names nobody reads ended with %d: %r" % (done.returncode, done.stderr))

    def as_an_editor_saves(lines):
        kept = [line for line in lines if line != "[Notes]" and not line.lower().startswith("servertasks=")]
        edited = [line + " \t" if line.startswith(("ServerName=", "Directory=", "rvl_community_password="))
                  else line for line in kept]
        return edited + ["ServerTasks=SMTP", "StandIn_SMTPMaxSize 1000"]
    server = subprocess.Popen([os.path.join(folder, "prog", "nserver"), "--notesini",
                               notes_ini_copy(folder, "edited.ini", as_an_editor_saves)],
                              cwd=os.path.join(folder, "prog"), env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    try:
        ready = os.path.join(folder, "data", ".standin", "ready")
        try:
            wait_for(lambda: os.path.exists(ready) or server.poll() is not None, STOP_SECONDS, "the server's start")
        except AssertionError:
            pass  # what the server said by then is judged below
        server.send_signal(signal.SIGTERM)
        said = server.communicate(timeout=STOP_SECONDS)[0]
    except subprocess.TimeoutExpired:
        server.kill()
        said = server.communicate()[0]
    if server.returncode != 0 or "[Server] Server Mail1/Acme starting" not in said or STOPPED not in said:
        failures.append("the server of the notes.ini an editor saved ended with %d: %r" % (server.returncode, said))
    for line in (NO_EQUALS, PASSWORD_BLANK, NO_ROUTER):
        if line not in said:
            failures.append("the server of the notes.ini an editor saved did not say %r: %r" % (line, said))

    def renamed(lines):
        return [line for line in lines if not line.startswith("ServerName=")] + ["ServerName=Mail2/Acme"]
    done = subprocess.run([os.path.join(folder, "prog", "nserver"), "--notesini",
                           notes_ini_copy(folder, "renamed.ini", renamed)], cwd=os.path.join(folder, "prog"), env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=STOP_SECONDS)
    if (done.returncode, done.stderr) != (1, NOBODYS_SERVER % ("Mail2/Acme", "Mail1/Acme") + "\n"):
        failures.append("a server named unlike its directory's people ended with %d: %r" % (done.returncode,
                                                                                            done.stderr))
    return failures


# The outcomes of the sections whose blocks run after the stop, by section title.
AFTER_STOP_CHECKS = {
    "Community credentials": check_credentials,
    "Starting, stopping and restarting": check_signal_stops,
    "Who may read what": check_modes,
    "Logs": check_logs,
    "Statistics and per-user counters": check_statistics,
    "The health report": check_health_report,
    "Conventions fixed by design": check_usages,
    # Last: it starts servers of its own on the installation.
    "notes.ini settings": check_settings,
}


def run_after_stop(after, folder, env):
    """Runs the marked blocks after the stop block one after the other; answers the failures of each section's
    outcomes."""
    try:
        before = notes_ini_lines(folder)
    except OSError as error:
        return ["notes.ini cannot be read before the blocks after the stop: %s" % error]
    failures, outputs = [], {}
    for section, script in after:
        try:
            code, output = run(script, folder, env, STOP_SECONDS)
        except subprocess.TimeoutExpired:
            failures.append("the block of %r did not end within %d s" % (section, STOP_SECONDS))
            continue
        print(output)
        if code != 0:
            failures.append("the block of %r ended with exit code %d" % (section, code))
        outputs[section] = outputs.get(section, "") + output
    failures += check_notes_ini(before, folder)
    for section, check in AFTER_STOP_CHECKS.items():
        if section not in outputs:
            failures.append("the guide's section %r has no block the test runs" % section)
        else:
            failures += ["%s: %s" % (section, failure) for failure in check(folder, env, outputs[section])]
    return failures


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    build = os.path.abspath(sys.argv[1])
    if shutil.which("swaks") is None:
        raise SystemExit("swaks is not installed (scripts/install-deps.sh installs it)")
    set_up, stop, after = blocks()
    disagreements = guide_disagrees()
    if disagreements:
        for failure in disagreements:
            print("FAILED: " + failure)
        return 1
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

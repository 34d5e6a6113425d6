"""nrvjobs_e2e.py - the add-in task nrvjobs in a temporary installation, under the server stand-in and run alone.

The installation is made as the installer makes it (nsfctl setup, Person documents and mail files, RURizi.zor by
rvmkconf) with an active configuration of the test's log level. Under nserver the task starts from ServerTasks, shows
its status line and ends on each kind of stop; beside rvsmtp and rvrouter it exports their logs and imports the users
while SMTP clients send. Run alone (NSTANDIN_ADDIN bounds its passes) it exports what the server left. RV_BUILD_DIR and RV_SOURCE_DIR name the build and the sources.
"""
import glob
import hashlib
import http.server
import json
import os
import re
import shutil
import smtplib
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE = os.environ.get("RV_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from installation import Installation, closed_on_failure, rfc822, set_notes_ini, text, wait_for
from road import GTUBE

TYPE_NUMBER = 0x0300
TASK_LOG = re.compile(r"^Ravelin-rvschd-\d{14}\.log$")
ENTRY = re.compile(r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\t\(\d+:\d+\)\t")


def make_installation(tasks="nrvjobs", log_level="3", extensions="", hooks="", ini=None, env=None,
                      configuration=None):
    """An installation whose RURizi.zor rvmkconf made, with an active configuration of the given log level that
    moves spam into the users' folder, and the further configuration items given."""
    server = Installation(tasks=tasks, extensions=extensions, hooks=hooks, ini=ini, env=env)
    with closed_on_failure(server):
        done = subprocess.run(["./rvmkconf", server.prog, "VOVaze002.ntf"], cwd=server.prog, capture_output=True,
                              text=True, env=dict(os.environ, NSTANDIN_NOTESINI=""))
        if done.returncode != 1:
            raise AssertionError("rvmkconf failed: " + done.stdout + done.stderr)
        description = os.path.join(server.root, "configuration.json")
        items = {"Form": "rvconfiguration", "ActiveConfiguration": "Yes", "ConfigurationName": "Test",
                 "LogLevel": log_level, "SpamProbabilityThreshold": "2", "SpamHandling": "M"}
        items.update(configuration or {})
        with open(description, "w") as f:
            json.dump({"notes": [{"class": "document", "items": items}]}, f)
        server._run([server.nsfctl, "import", os.path.join(server.data, "RURizi.zor"), description])
    return server


def product_folder(server):
    return os.path.join(server.data, "Ravelin")


def task_logs(server):
    return sorted(name for name in os.listdir(product_folder(server)) if TASK_LOG.match(name))


def log_entries(server, pattern="Ravelin-rvschd-*.log"):
    """The texts of the log entries of every matching log file, oldest file first."""
    entries = []
    for path in sorted(glob.glob(os.path.join(product_folder(server), pattern))):
        with open(path, "rb") as f:
            for line in f.read().decode("utf-8", "replace").split("\r\n"):
                match = ENTRY.match(line)
                if match:
                    entries.append(line[match.end():])
                elif entries and line:
                    entries[-1] += "\n" + line
    return entries


def run_alone(server, addin="mode=never;passes=1;pace=0", env=None):
    """Runs the task program outside the server, as the server would start it; returns the finished process."""
    environment = dict(server.env, NSTANDIN_ADDIN=addin)
    environment.update(env or {})
    return subprocess.run([os.path.join(server.prog, "nrvjobs")], cwd=server.prog, capture_output=True, text=True,
                          env=environment, timeout=120)


def documents(server, form):
    return [note for note in server.documents("RURizi.zor") if text(note, "Form") == form]


def profile_values(server, profile, user=None):
    """The text and number items of the database's profile notes of that name (and user, when given), merged."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(server.data, "RURizi.zor"), uri=True, timeout=10)
    try:
        rows = db.execute("SELECT n.profile_user, i.name, i.type, i.value FROM notes n JOIN items i USING (note_id) "
                          "WHERE lower(n.profile_name) = lower(?) ORDER BY n.note_id, i.ord", (profile,)).fetchall()
    finally:
        db.close()
    values = {}
    for owner, name, item_type, value in rows:
        if user is not None and (owner is None or bytes(owner).decode() != user):
            continue
        if item_type == TYPE_NUMBER:
            values[name] = struct.unpack("<d", bytes(value))[0]
        else:
            values[name] = bytes(value).decode("utf-8", "replace")
    return values


def engine_calls(path, function):
    try:
        with open(path) as f:
            return [line.split()[1] for line in f if line.split()[0] == function]
    except OSError:
        return []


class UpdateService:
    """The update service on a loopback port: fixed answers by path (the query left out), the targets kept."""

    def __init__(self, replies):
        self.replies = replies
        self.targets = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                service.targets.append(self.path)
                body = service.replies.get(self.path.split("?")[0])
                self.send_response(200 if body is not None else 404)
                body = body or b""
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.host = "127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def signed_installer(folder, marker):
    """An installer script that records its first argument, its process id and its process group in the marker,
    signed with a throw-away certificate; answers its bytes and the certificate's SHA-1 thumbprint."""
    payload = os.path.join(folder, "installer.payload")
    with open(payload, "w") as f:
        f.write("#!/bin/sh\nstat=$(cat /proc/$$/stat); set -- \"$@\" ${stat##*) }\n"
                "echo \"$1 pid $$ pgrp $4\" >'%s.part'\nmv '%s.part' '%s'\nexit 0\n" % (marker, marker, marker))
    key, certificate, signed = (os.path.join(folder, name) for name in ("signer.key", "signer.pem", "installer"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Ravelin Update Signer",
                    "-days", "2", "-keyout", key, "-out", certificate], check=True, capture_output=True)
    subprocess.run([os.path.join(SOURCE, "platform", "win", "scripts", "sign-file.sh"), payload, certificate, key,
                    signed], check=True, capture_output=True)
    fingerprint = subprocess.run(["openssl", "x509", "-in", certificate, "-noout", "-fingerprint", "-sha1"],
                                 check=True, capture_output=True, text=True).stdout
    with open(signed, "rb") as f:
        return f.read(), fingerprint.split("=", 1)[1].strip().replace(":", "")


ENGINE_2_2 = ("RVCORE-STANDIN 1\nversion 2.2\nbuild 18\ncompat 1\nsigned yes\nmaxdepth 64\n"
              "rule 100 phrase %s\n" % GTUBE).encode()
# 1.2.3.5 as a version number: four 16-bit parts, the first in the highest bits.
OFFERED_MODULE = "281483566841861"


class Server(unittest.TestCase):
    def test_runs_from_server_tasks_shows_its_status_and_ends_on_each_stop(self):
        # Log level 4: the task's logs stay on disk, so every run's lines can be read.
        server = make_installation(log_level="4", env={"NSTANDIN_ADDIN": "mode=never;pace=100"})
        calls = os.path.join(server.root, "engine.calls")
        server.env["RVKIT_STANDIN_CALLLOG"] = calls
        exits = lambda: log_entries(server).count("RV Scheduler: Exiting.")  # noqa: E731
        first_passes = lambda: log_entries(server).count("Userfile import: Exiting user-import.")  # noqa: E731
        try:
            server.start(wait_smtp=False)
            wait_for(lambda: first_passes() == 1, timeout=60, what="the first pass")
            entries = log_entries(server)
            self.assertEqual(len(task_logs(server)), 1)
            self.assertEqual(entries[0], "STARTING LOG")
            self.assertIn("RAVELIN CONFIGURATION", entries[1])
            self.assertEqual(entries[2:4], ["RV Scheduler: Initialization complete.",
                                            "Scanning engine version: 2.1(17)"])
            profile = profile_values(server, "rvserverprofile")
            self.assertEqual((profile["server_name"], profile["domino_version"], profile["scanning_engine_version"]),
                             ("Mail1/Acme", "Release 8.5.3", "2.1 (17)"))
            rows = [line.split(None, 2) for line in server.console("show tasks")[1].splitlines()]
            self.assertEqual([(row[0], row[2]) for row in rows], [("nrvjobs", "Idle")])

            self.assertEqual(server.console("tell nrvjobs quit")[1], "Asking nrvjobs to quit\n")
            wait_for(lambda: "Task nrvjobs ended with exit status 0" in server.console_log(), what="the task's end")
            self.assertEqual(exits(), 1)
            self.assertEqual(log_entries(server)[-1], "RV Scheduler: Exiting.")
            # Shut down by the task, then once more by the engine's owner as it goes.
            self.assertEqual(engine_calls(calls, "RVKIT_Engine_Shutdown"), ["0", "0"])

            server.console("load nrvjobs")
            wait_for(lambda: first_passes() == 2, timeout=60, what="the second run's first pass")
            self.assertEqual(server.stop("quit"), 0)
            self.assertEqual(exits(), 2)
            server.start(wait_smtp=False)
            wait_for(lambda: first_passes() == 3, timeout=60, what="the third run's first pass")
            self.assertEqual(server.stop("term"), 0)
            self.assertEqual(exits(), 3)
            self.assertEqual(server.console_log().count("Task nrvjobs ended with exit status 0"), 3)
            self.assertEqual(len(engine_calls(calls, "RVKIT_Engine_Shutdown")), 6)
        finally:
            server.close()


class Updates(unittest.TestCase):
    """Within its update hour the task takes a newer engine and starts a newer signed module installer from the
    update service; the next pass finds no newer engine (the module, whose version only an installer records, is
    offered again)."""

    def test_engine_and_module_are_updated_from_the_service(self):
        folder = tempfile.mkdtemp(prefix="nrvjobs-updates-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        marker = os.path.join(folder, "installer.ran")
        installer, thumbprint = signed_installer(folder, marker)
        service = UpdateService({"/rvcore.ashx": ENGINE_2_2})
        location = "http://%s/downloads" % service.host
        service.replies["/service.axd"] = ("%s\r\nnote\r\n1\r\nravelindominomodule.exe\r\n%s\r\n%s\r\n\r\n" % (
            location, OFFERED_MODULE, hashlib.md5(installer).hexdigest())).encode()
        service.replies["/downloads/ravelindominomodule.exe"] = installer
        # Wednesday 06:32, within the configured update hour of Wednesdays; two passes, every gate open.
        server = make_installation(
            log_level="4", env={"NSTANDIN_ADDIN": "mode=always;passes=2;pace=50", "NSTANDIN_CLOCK": "2026-12-16T06:32:00Z"},
            ini={"rvl_update_host": service.host, "rvl_update_check": "0123456789abcdef0123456789abcdef",
                 "rvl_update_signer_sha1": thumbprint},
            configuration={"install_updates_day": ["4"], "install_updates_time": {"time": "2026-12-16T06:00:00Z"},
                           "wanted_updates": ["1", "2"]})
        try:
            server.start(wait_smtp=False)
            wait_for(lambda: "Task nrvjobs ended with exit status 0" in server.console_log(), timeout=120,
                     what="the task's two passes")
            entries = log_entries(server)
            engine = [e for e in entries if e.startswith("Scanning Engine Update: ")]
            self.assertEqual(engine, ["Scanning Engine Update: New version: 2.2, build: 18",
                                      "Scanning Engine Update: RV Scheduler: An updated engine was not available."])
            self.assertEqual(profile_values(server, "rvserverprofile")["scanning_engine_version"], "2.2 (18)")
            notes = documents(server, "rvinstallationupdatenote")
            self.assertEqual([(text(n, "install_item"), text(n, "update_version")) for n in notes],
                             [("Scanning Engine", "2.2 (18)")])

            module = [e[len("Domino Module Update: "):] for e in entries if e.startswith("Domino Module Update: ")]
            path = os.path.join(product_folder(server), "update", "ravelindominomodule.exe")
            self.assertEqual(module[:5], ["Upgrading to version 1.2.3.5",
                                          "Downloading %s/ravelindominomodule.exe" % location,
                                          "Verifying: " + path,
                                          "This is an authentic upgrade signed by Ravelin ApS.",
                                          "Upgrade process spawned."])
            wait_for(lambda: os.path.exists(marker), timeout=60, what="the installer's record")
            with open(marker) as f:
                argument, _, pid, _, group = f.read().split()
            self.assertEqual(argument, "silent")
            self.assertEqual(pid, group, "the installer leads a process group of its own")
            self.assertTrue(all(target.startswith(("/rvcore.ashx", "/service.axd", "/downloads/"))
                                for target in service.targets), service.targets)
            self.assertFalse(documents(server, "rvEvent"))
        finally:
            server.close()
            service.close()


class Road(unittest.TestCase):
    """Beside the SMTP extension and the mail-file hook, with passes running one after the other."""

    def test_messages_flow_while_the_task_exports_logs_and_imports_users(self):
        server = make_installation(tasks="Router,SMTP,nrvjobs", extensions="rvsmtp.dll", hooks="rvrouter",
                                   ini={"rvl_community_account": "4711", "rvl_community_password": "secret"},
                                   env={"NSTANDIN_ADDIN": "mode=always;pace=50"})
        try:
            server.start()
            # The first import creates a profile document per mail file of the directory.
            wait_for(lambda: len(documents(server, "rvProfile")) == 3, timeout=60, what="the imported users")

            def client(n):
                for i in range(5):
                    body = GTUBE if i == 0 else "See you at the meeting tomorrow."
                    data = ("From: c%d@example.org\r\nTo: <ann@acme.test>\r\nSubject: m%d-%d\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n" % (n, n, i, body))
                    with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as connection:
                        connection.sendmail("c%d@example.org" % n, ["ann@acme.test"], data.encode())

            threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            wait_for(lambda: server.console_log().count("Router: note ") >= 40, timeout=60, what="40 deliveries")
            wait_for(lambda: not server.documents("mail.box"), timeout=30, what="mail.box emptied")
            subjects = sorted(rfc822(note["Subject"][0][1])[2] for note in server.documents("mail/alee.nsf"))
            self.assertEqual(subjects, sorted("m%d-%d" % (n, i) for n in range(8) for i in range(5)))
            counters = profile_values(server, "rvProfile", "000000010000002A")
            self.assertEqual((counters.get("stat_incoming"), counters.get("stat_spam")), (40, 8))
            passes = lambda: log_entries(server).count("LogExport: Done exporting logfiles.")  # noqa: E731
            seen = passes()
            wait_for(lambda: passes() >= seen + 2, timeout=60, what="two more passes")

            # Each program's log is one document, replaced at every pass; none is deleted while its writer runs.
            exported = sorted(text(note, "LogApp") for note in documents(server, "rvLog"))
            self.assertEqual(exported, ["rvrouter", "rvschd", "rvsmtp"])
            for note in documents(server, "rvLog"):
                self.assertTrue(os.path.exists(os.path.join(product_folder(server), text(note, "LogFile"))))
            self.assertEqual(server.stop(), 0)

            # Alone, with every writer gone, the task exports the old logs once more and removes them.
            done = run_alone(server)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            left = sorted(name for name in os.listdir(product_folder(server)) if name.endswith(".log"))
            # Started within the same second as the server's task, the run appends to that task's log file.
            self.assertEqual(len(left), 1, left)
            self.assertTrue(TASK_LOG.match(left[0]), "only the run's own log, which it holds, stays")
        finally:
            server.close()


def raw_log_lines(server, pattern="Ravelin-rvschd-*.log"):
    """Every line of every matching log file (decoded as UTF-8, without the carriage returns that end it), oldest
    file first."""
    lines = []
    for path in sorted(glob.glob(os.path.join(product_folder(server), pattern))):
        with open(path, "rb") as f:
            lines += [line.rstrip("\r") for line in f.read().decode("utf-8", "replace").split("\n")]
    return lines


RAW_CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f]")


class Import(unittest.TestCase):
    """The user import of the task under the server stand-in: a directory it cannot read says why in the task's log,
    and text from a directory entry never starts a line of that log."""

    def test_unreadable_address_book_and_hostile_entries_are_named_in_the_task_log(self):
        server = make_installation(log_level="4", ini={"Names": "missing, names"},
                                   env={"NSTANDIN_ADDIN": "mode=never;pace=100"})
        description = os.path.join(server.root, "hostile.json")
        forged = "\r\n01-01-2020 00:00:00\t(1:1)\tforged"
        with open(description, "w") as f:
            json.dump({"notes": [{"class": "document", "items": {
                "Form": "Person", "Type": "Person", "FullName": ["Eve" + forged + "\x1b[31m\x07"],
                "MailServer": "Mail1/Acme", "MailFile": "mail/eve" + forged + "\x7f"}}]}, f)
        server._run([server.nsfctl, "import", os.path.join(server.data, "names.nsf"), description])
        try:
            server.start(wait_smtp=False)
            wait_for(lambda: "Userfile import: Exiting user-import." in log_entries(server), timeout=60,
                     what="the first import pass")
            self.assertEqual(server.stop("quit"), 0)
            entries = log_entries(server)
            reason = ("Userfile import: ReadDirectoryError: Could not read directory: Could not open the database: "
                      "missing.nsf: File does not exist.")
            self.assertIn(reason, entries)
            self.assertEqual(entries.index(reason), entries.index("Userfile import: Import error.") + 1)
            self.assertFalse(documents(server, "rvProfile"), "the read step ends at the unreadable address book")

            # With the directory readable the hostile entry is refused by name, and the others are imported.
            set_notes_ini(server.prog, {"Names": ""})
            done = run_alone(server)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(len(documents(server, "rvProfile")), 3)
            refusals = [line for line in raw_log_lines(server) if "mail/eve" in line]
            self.assertEqual(len(refusals), 1, refusals)
            self.assertRegex(refusals[0], r"^\t\t\tNSFDbOpenExtended failed \(Path: Mail1/Acme!!mail/eve\\x0D\\x0A01-01-2020 "
                                          r"00:00:00\t\(1:1\)\tforged\\x7F\.nsf\): File does not exist \(note id 0x[0-9A-F]{8}, "
                                          r"FullName \"Eve\\x0D\\x0A01-01-2020 00:00:00\t\(1:1\)\tforged\\x1B\[31m\\x07\"\)$")
            for line in raw_log_lines(server):
                self.assertTrue(ENTRY.match(line) or line == "" or line.startswith("\t"), repr(line))
                self.assertFalse(line.startswith("01-01-2020"), repr(line))
                self.assertIsNone(RAW_CONTROL.search(line), repr(line))
        finally:
            server.close()


if __name__ == "__main__":
    group = sys.argv.pop(1) if len(sys.argv) > 1 else None
    unittest.main(defaultTest=group)

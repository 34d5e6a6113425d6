"""demo.py - the system at work on a stand-in server installation in a local folder.

Sets up the installation (program directory copy, data directory, two users with their mail files, RURizi.zor with a
configuration that deletes spam, a user profile per user - Ann with the spam filter on, Bob with it off - and one
black-listed sender), starts the server with the SMTP extension, the mail-file hook and the add-in task nrvjobs (whose
first pass imports the users and exports the logs), sends three messages to both users with a real SMTP client, prints
where each one ended, the users' and the server's counters and the documents the task wrote, and stops the server with
the product's console command tool (rvremote ... quit). With --check full it exits with 1 when an outcome or a counter
differs from what the configuration implies; with --check smtp (a build without the mail-file hook) it checks that
every message reached both inboxes carrying the SMTP extension's verdict.

Usage: demo.py BUILD_DIR DEMO_DIR [--check full|smtp]
"""
import argparse
import json
import os
import shutil
import smtplib
import subprocess
import sys

from road import GTUBE

SERVER = "Mail1/Acme"
BLACK_LISTED = "offers@spam-sender.test"

# (name, nsfctl person arguments, mail file, replica id, spam filter switch)
USERS = [
    ("Ann", ["--fullname", "CN=Ann Lee/O=Acme", "--fullname", "Ann Lee", "--shortname", "alee",
             "--internet", "ann@acme.test", "--mailfile", "mail/alee"], "mail/alee.nsf", "000000010000002A", "1"),
    ("Bob", ["--fullname", "CN=Bob Stone/O=Acme", "--fullname", "Bob Stone", "--shortname", "bstone",
             "--internet", "bob@acme.test", "--mailfile", "mail/bstone"], "mail/bstone.nsf", "000000010000002B", "0"),
]
RECIPIENTS = ["ann@acme.test", "bob@acme.test"]

# (subject, envelope and header sender, body)
MESSAGES = [
    ("Team meeting on Friday", "carol@partner.test", "Hello, see you at the meeting on Friday at ten."),
    ("GTUBE test message", "carol@partner.test", GTUBE),
    ("Special offer just for you", BLACK_LISTED, "Hello, this message comes from a black-listed sender."),
]

# What the configuration below implies: spam is deleted for a user whose filter is on, a message from a sender of the
# global sender filter is filed into the "Ravelin" folder, and a user whose filter is off gets everything.
EXPECTED_PLACES = {
    ("Ann", "Team meeting on Friday"): "inbox",
    ("Ann", "GTUBE test message"): "deleted",
    ("Ann", "Special offer just for you"): "Ravelin folder",
    ("Bob", "Team meeting on Friday"): "inbox",
    ("Bob", "GTUBE test message"): "inbox",
    ("Bob", "Special offer just for you"): "inbox",
}
EXPECTED_USER_COUNTERS = {"Ann": {"stat_incoming": 3, "stat_spam": 1}, "Bob": {"stat_incoming": 3, "stat_spam": 1}}
# The verdict items that the SMTP extension writes, by subject, when no hook takes them off again.
EXPECTED_VERDICTS = {
    "Team meeting on Friday": {"RavelinScanned"},
    "GTUBE test message": {"RavelinScanned", "RavelinSPAM"},
    "Special offer just for you": {"RavelinScanned", "RavelinCaughtInSenderfilter"},
}
EXPECTED_SERVER_COUNTERS = {"incoming": 6, "scanned": 6, "marked_spam": 1, "identified_spam": 1, "sender_filter": 1,
                            "id_sender_filter": 1}


# The demo's settings of the active configuration: spam from 50 percent on is deleted; each message's verdict logged.
DEMO_SETTINGS = {"SpamProbabilityThreshold": "2", "SpamHandling": "D", "LogLevel": "3"}


def configuration_notes(with_configuration):
    """The documents that the demo adds to RURizi.zor: the user profiles, the sender and, for a database that rvmkconf
    did not make, the active configuration."""
    notes = []
    if with_configuration:
        notes.append({"class": "document", "items": dict(
            {"Form": "voVazeiguration", "ActiveConfiguration": "Yes", "ConfigurationName": "Demo"}, **DEMO_SETTINGS)})
    for name, args, mail_file, replica_id, filter_switch in USERS:
        notes.append({"class": "document", "items": {
            "Form": "rvProfile", "REPLICAID": replica_id, "NAME": name, "FULLNAME": args[1], "Server": SERVER,
            "FilterSetting": filter_switch, "VirusScan": "1"}})
    notes.append({"class": "document", "items": {
        "Form": "rvsenderfilter", "original_input": BLACK_LISTED, "filter_email_or_domain": 1,
        "filter_black_or_white": 1, "filter_email": BLACK_LISTED}})
    return {"notes": notes}


class Demo:
    def __init__(self, build, folder):
        self.build = os.path.abspath(build)
        self.root = os.path.abspath(folder)
        self.prog = os.path.join(self.root, "prog")
        self.data = os.path.join(self.root, "data")
        self.notes = []
        self.server = None
        os.environ["RV_BUILD_DIR"] = self.build
        import installation  # reads RV_BUILD_DIR, so imported only now
        self.harness = installation

    # --- the installation -------------------------------------------------------------------------------------------
    def run(self, argv, cwd=None, ok=(0,)):
        env = {k: v for k, v in os.environ.items() if k not in ("NSTANDIN_NOTESINI", "NSTANDIN_TASK")}
        done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, env=env)
        if done.returncode not in ok:
            raise SystemExit("%s failed (%d): %s%s" % (" ".join(argv), done.returncode, done.stdout, done.stderr))
        return done.stdout

    def nsfctl(self, *args):
        return self.run([os.path.join(self.prog, "nsfctl")] + list(args))

    def missing(self, what):
        self.notes.append(what)
        print("  note: " + what)

    def set_up(self):
        print("Setting up the installation in %s" % self.root)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        shutil.copytree(os.path.join(self.build, "stage", "prog"), self.prog, symlinks=True)
        template = os.path.join(self.build, "stage", "VOVaze002.ntf")
        setup = ["setup", "--prog", self.prog, "--data", self.data, "--server", SERVER]
        if os.path.exists(template):
            setup += ["--template", template]
        else:
            self.missing("no VOVaze002.ntf in the build: the data directory has no template")
        self.nsfctl(*setup)
        for name, args, mail_file, replica_id, _ in USERS:
            self.nsfctl("person", os.path.join(self.data, "names.nsf"), *args)
            self.nsfctl("create", os.path.join(self.data, mail_file), "--replica", replica_id)

        config = os.path.join(self.data, "RURizi.zor")
        rvmkconf = os.path.join(self.prog, "rvmkconf")
        made_by_rvmkconf = os.path.exists(rvmkconf) and os.path.exists(template)
        if made_by_rvmkconf:
            # rvmkconf ends with exit code 1 after it created the database.
            self.run(["./rvmkconf", self.prog, "VOVaze002.ntf"], cwd=self.prog, ok=(0, 1))
            if not os.path.exists(config):
                raise SystemExit("rvmkconf made no RURizi.zor")
            # Its active configuration is changed in place, as the administration guide does: a second document
            # marked active would silently override it or be overridden.
            settings = [arg for name, value in DEMO_SETTINGS.items() for arg in ("--text", "%s=%s" % (name, value))]
            self.nsfctl("set", config, "--where", "ActiveConfiguration=Yes", *settings)
        else:
            self.missing("rvmkconf is not built: an empty RURizi.zor stands in for the one it makes")
            self.nsfctl("create", config, "--title", "Ravelin Configuration")
        description = os.path.join(self.root, "demo-configuration.json")
        with open(description, "w") as f:
            json.dump(configuration_notes(not made_by_rvmkconf), f, indent=2)
        self.nsfctl("import", config, description)

        for library in ("librvsmtp.so", "librvrouter.so"):
            if not os.path.exists(os.path.join(self.prog, library)):
                self.missing("%s is not built: the server runs without it" % library)
        self.harness.set_notes_ini(self.prog, {
            "ServerTasks": "Router,SMTP,nrvjobs", "EXTMGR_ADDINS": "rvsmtp.dll", "NSF_HOOKS": "rvrouter",
            "StandIn_RouterPollMs": "100",
            # Any account but 0 with a password: the stand-in engine's shipped definitions name no account.
            "rvl_community_account": "4711", "rvl_community_password": "secret"})

    # --- the server -------------------------------------------------------------------------------------------------
    def start(self):
        # The harness's installation object, pointed at the demo folder instead of a temporary one.
        server = self.harness.Installation.in_folder(
            self.root, {k: v for k, v in os.environ.items() if k not in ("NSTANDIN_NOTESINI", "NSTANDIN_TASK")})
        self.server = server
        server.start()
        print("Server %s started; SMTP on 127.0.0.1:%d" % (SERVER, server.port))
        if os.path.exists(os.path.join(self.prog, "nrvjobs")):
            # The add-in task's first pass updates the engine, writes the profile information file, exports the logs
            # and imports the users of the directory into their profile documents.
            self.harness.wait_for(lambda: "Userfile import: Exiting user-import." in self.task_log(), timeout=60,
                                  what="the first pass of nrvjobs")
            print("nrvjobs finished its first pass: user import, log export, profile information file")
        else:
            self.missing("nrvjobs is not built: no task imports the users or exports the logs")

    def task_log(self):
        text = ""
        for name in sorted(os.listdir(os.path.join(self.data, "Ravelin"))):
            if name.startswith("Ravelin-rvschd-"):
                with open(os.path.join(self.data, "Ravelin", name), errors="replace") as f:
                    text += f.read()
        return text

    def send(self):
        for subject, sender, body in MESSAGES:
            text = ("From: %s\r\nTo: %s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
                    % (sender, ", ".join(RECIPIENTS), subject, body))
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as client:
                client.sendmail(sender, RECIPIENTS, text.encode())
            print("Sent \"%s\" from %s to %s" % (subject, sender, ", ".join(RECIPIENTS)))
        expected = len(MESSAGES) * len(RECIPIENTS)
        self.harness.wait_for(lambda: self.server.console_log().count("Router: note ") >= expected, timeout=60,
                              what="the router to hand over every message")

    def stop(self):
        if self.server is None:
            return
        print("Stopping the server: rvremote %s %s quit" % (self.prog, SERVER))
        code = self.server.stop()
        print("Server stopped (exit code %s)" % code)

    # --- what the server left behind --------------------------------------------------------------------------------
    def dump(self, database):
        return json.loads(self.nsfctl("dump", os.path.join(self.data, database), "--json"))["notes"]

    def places(self):
        """{(user, subject): "inbox" | "Ravelin folder" | "deleted"} from the users' mail files; self.verdicts
        receives the verdict items found on each message."""
        result = {}
        self.verdicts = {}
        for name, _, mail_file, _, _ in USERS:
            notes = self.dump(mail_file)
            ravelin = {n["id"] for n in notes if n.get("kind") == "folder" and
                       any(i["name"] == "$TITLE" and i["value"] == "Ravelin" for i in n["items"])}
            for subject, _, _ in MESSAGES:
                place = "deleted"
                for note in notes:
                    if note.get("class") != 1 or "profile" in note:
                        continue
                    if any(i["name"] == "Subject" and subject in json.dumps(i["value"]) for i in note["items"]):
                        place = "Ravelin folder" if ravelin & set(note.get("folders", [])) else "inbox"
                        self.verdicts[(name, subject)] = {i["name"] for i in note["items"]
                                                          if i["name"] in ("RavelinScanned", "RavelinSPAM",
                                                                           "RavelinCaughtInSenderfilter")}
                result[(name, subject)] = place
        return result

    def counters(self):
        """({user: {counter: value}}, {counter: value} of this server's statistic notes added up)."""
        notes = self.dump("RURizi.zor")
        users = {}
        for name, _, _, replica_id, _ in USERS:
            users[name] = {}
            for note in notes:
                profile = note.get("profile") or {}
                if profile.get("name", "").lower() == "rvprofile" and profile.get("user") == replica_id:
                    users[name] = {i["name"]: i["value"] for i in note["items"] if i["type"] == "NUMBER"}
        server = {}
        for note in notes:
            items = {i["name"]: i["value"] for i in note["items"]}
            if note.get("class") == 1 and items.get("Form") == "Statistic" and items.get("ServerName") == SERVER:
                for item in note["items"]:
                    if item["type"] == "NUMBER":
                        server[item["name"]] = server.get(item["name"], 0) + item["value"]
        return users, server

    def documents_of(self, form):
        """The text items of the RURizi.zor documents of the form."""
        return [{i["name"]: i["value"] for i in note["items"] if isinstance(i["value"], str)}
                for note in self.dump("RURizi.zor") if note.get("class") == 1 and "profile" not in note and
                any(i["name"] == "Form" and i["value"] == form for i in note["items"])]

    def report(self):
        places = self.places()
        users, server = self.counters()
        print()
        print("Where each message ended:")
        for name, _, _, _, filter_switch in USERS:
            print("  %s (spam filter %s):" % (name, "on" if filter_switch == "1" else "off"))
            for subject, sender, _ in MESSAGES:
                print("    %-28s from %-26s -> %s" % (subject, sender, places[(name, subject)]))
        print()
        print("User counters (profile note rvProfile in RURizi.zor):")
        for name, _, _, _, _ in USERS:
            print("  %s: %s" % (name, ", ".join("%s=%g" % kv for kv in sorted(users[name].items())) or "none"))
        print("Server counters (statistic note of this hour for %s):" % SERVER)
        print("  " + (", ".join("%s=%g" % kv for kv in sorted(server.items())) or "none"))
        print("User profile documents in RURizi.zor (the import of nrvjobs adds the mail file's path):")
        for items in self.documents_of("rvProfile"):
            print("  replica id %s: %s, mail file %s" % (items.get("REPLICAID"), items.get("Type", "(no type)"),
                                                        items.get("FilePath", "(not imported)")))
        print("Log documents in RURizi.zor (exported by nrvjobs): " +
              (", ".join(sorted(items.get("LogFile", "") for items in self.documents_of("rvLog"))) or "none"))
        return places, users, server


def check_smtp(places, verdicts):
    failures = []
    for (name, subject), place in sorted(places.items()):
        if place != "inbox":
            failures.append("%s / %s: %s, expected inbox" % (name, subject, place))
        elif verdicts.get((name, subject)) != EXPECTED_VERDICTS[subject]:
            failures.append("%s / %s: verdict items %s, expected %s"
                            % (name, subject, verdicts.get((name, subject)), EXPECTED_VERDICTS[subject]))
    return failures


def check_full(places, users, server):
    failures = []
    for key, expected in EXPECTED_PLACES.items():
        if places.get(key) != expected:
            failures.append("%s / %s: %s, expected %s" % (key[0], key[1], places.get(key), expected))
    for name, expected in EXPECTED_USER_COUNTERS.items():
        got = {k: v for k, v in users.get(name, {}).items() if v}
        if got != expected:
            failures.append("%s's counters %s, expected %s" % (name, got, expected))
    if server != EXPECTED_SERVER_COUNTERS:
        failures.append("server counters %s, expected %s" % (server, EXPECTED_SERVER_COUNTERS))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("folder")
    parser.add_argument("--check", choices=("full", "smtp"))
    args = parser.parse_args()

    demo = Demo(args.build, args.folder)
    demo.set_up()
    try:
        demo.start()
        demo.send()
    finally:
        demo.stop()
    outcome = demo.report()
    print("The installation stays in %s (console log: data/.standin/console.log, logs: data/Ravelin/)." % demo.root)
    if args.check:
        failures = check_full(*outcome) if args.check == "full" else check_smtp(outcome[0], demo.verdicts)
        if os.path.exists(os.path.join(demo.prog, "nrvjobs")):
            imported = {items.get("REPLICAID"): items.get("FilePath") for items in demo.documents_of("rvProfile")}
            for name, _, mail_file, replica_id, _ in USERS:
                if not imported.get(replica_id):
                    failures.append("%s's profile document was not imported from the directory" % name)
        for failure in failures:
            print("CHECK FAILED: " + failure)
        if demo.notes:
            print("Missing pieces: " + "; ".join(demo.notes))
        return 1 if failures else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())

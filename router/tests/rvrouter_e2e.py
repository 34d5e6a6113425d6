"""rvrouter_e2e.py - the mail-file hook inside the server stand-in, behind the SMTP extension.

The installation of product_server.py runs the router and the SMTP task with rvsmtp and rvrouter over a RURizi.zor
with an active configuration and user profile documents for two of the mail files. Messages sent by SMTP are scanned,
routed, counted and filed, deleted or delivered. RV_BUILD_DIR and RV_SOURCE_DIR name the build and the sources.
"""
import glob
import os
import random
import re
import signal
import socket
import sqlite3
import sys
import threading
import time
import unittest

from installation import Senders, product_log, rfc822, wait_for
from product_server import ANN, BOB, CAROL, counters, make_server, send
from road import GTUBE


def routed(server, count):
    """Waits until the router has written count outcome lines; returns them."""
    lines = lambda: re.findall(r"Router: note 0x[0-9A-Fa-f]+ to .*", server.console_log())  # noqa: E731
    wait_for(lambda: len(lines()) >= count, timeout=30, what="%d router lines" % count)
    wait_for(lambda: not server.documents("mail.box"), timeout=30, what="mail.box emptied")
    return lines()


def subject_of(note):
    for _, value in note.get("Subject", []):
        text = value.decode(errors="replace")
        for name in ("spam", "clean", "friend", "bobspam", "carolspam"):
            if text.endswith(name):
                return name
    return None


def verdict_items(note):
    return sorted(name for name in note if name.startswith("Ravelin") and name != "RavelinProcessed")


def folder_ids(server, database):
    out = server._run([server.nsfctl, "dump", os.path.join(server.data, database)])
    return {int(m.group(1), 16) for m in re.finditer(r"note 0x([0-9A-F]{8}) class 0x0008 .*kind folder", out)}


def hour_statistics(server):
    """The number items of the server's hourly statistic notes, summed over the notes."""
    out = server._run([server.nsfctl, "dump", os.path.join(server.data, "RURizi.zor")])
    totals = {}
    for block in out.split("\nnote ")[1:]:
        if not re.search(r'"Form" TEXT 0x[0-9A-F]+ "Statistic"', block):
            continue
        for name, value in re.findall(r'\n\s+"(\w+)" NUMBER 0x[0-9A-F]+ (\S+)', block):
            totals[name] = totals.get(name, 0) + float(value)
    return totals


def hook_log(server):
    return product_log(server.data, "rvrouter")


class Road(unittest.TestCase):
    def test_spam_is_filed_clean_mail_delivered_and_counted(self):
        server = make_server("M")
        try:
            send(server, ANN, "bob@example.org", "spam", GTUBE)
            send(server, ANN, "bob@example.org", "clean", "See you at the meeting tomorrow.")
            send(server, ANN, "friend@partner.test", "friend", GTUBE)
            send(server, BOB, "bob@example.org", "bobspam", GTUBE)
            send(server, CAROL, "bob@example.org", "carolspam", GTUBE)
            lines = routed(server, 5)
            self.assertEqual(sum(line.endswith("(%s): filed by hook" % ANN[1]) for line in lines), 1, lines)
            self.assertEqual(sum("by hook" in line for line in lines), 1, lines)

            ann = {subject_of(note): note for note in server.documents(ANN[1])}
            self.assertEqual(sorted(ann), ["clean", "friend", "spam"])
            folders = folder_ids(server, ANN[1])
            self.assertEqual(len(folders), 1)
            self.assertEqual(set(ann["spam"]["$folders"]), folders, "spam is in the Ravelin folder")
            self.assertEqual(ann["clean"]["$folders"], [])
            self.assertEqual(ann["friend"]["$folders"], [], "the user's white list overrides")
            for name, note in ann.items():
                self.assertEqual(verdict_items(note), [], name)
                self.assertIn("RavelinProcessed", note, name)

            bob = server.documents(BOB[1])
            self.assertEqual(len(bob), 1)
            self.assertEqual(bob[0]["$folders"], [], "filter off: delivered")
            self.assertEqual(verdict_items(bob[0]), [])
            carol = server.documents(CAROL[1])
            self.assertEqual(len(carol), 1)
            self.assertIn("RavelinSPAM", carol[0], "no profile: the verdict stays")

            self.assertEqual(counters(server, ANN[2]), {"stat_incoming": 3, "stat_spam": 2})
            self.assertEqual(counters(server, BOB[2]), {"stat_incoming": 1, "stat_spam": 1})
            self.assertEqual(counters(server, CAROL[2]), {"stat_incoming": 1, "stat_spam": 1})
            # Events are counted for the messages whose user has a profile: three for Ann, one for Bob.
            self.assertEqual(hour_statistics(server),
                             {"incoming": 4, "scanned": 4, "marked_spam": 2, "identified_spam": 1})
            log = hook_log(server)
            self.assertIn("NSF-hooking nrouter.exe", log)
            self.assertIn("Message moved to Ravelin-folder because the the message is considered SPAM", log)
            self.assertEqual(server.stop(), 0)
            self.assertEqual(len(glob.glob(os.path.join(server.data, "Ravelin", "Ravelin-rvrouter-*.log"))), 1,
                             "only the router task hooks")
        finally:
            server.close()

    def test_eight_clients_at_once_are_each_counted_once(self):
        server = make_server("M")
        try:
            def client(n):
                for i in range(5):
                    body = GTUBE if i == 0 else "See you at the meeting tomorrow."
                    send(server, ANN, "c%d@example.org" % n, "clean", body)

            threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            routed(server, 40)
            self.assertEqual(len(server.documents(ANN[1])), 40)
            self.assertEqual(counters(server, ANN[2]), {"stat_incoming": 40, "stat_spam": 8})
            self.assertEqual(hour_statistics(server),
                             {"incoming": 40, "scanned": 40, "marked_spam": 8})
        finally:
            server.close()

    def test_spam_is_not_stored_with_delete_handling(self):
        server = make_server("D")
        try:
            send(server, ANN, "bob@example.org", "spam", GTUBE)
            send(server, ANN, "bob@example.org", "clean", "See you at the meeting tomorrow.")
            lines = routed(server, 2)
            self.assertEqual(sum(line.endswith("(%s): deleted by hook" % ANN[1]) for line in lines), 1, lines)
            self.assertEqual([subject_of(note) for note in server.documents(ANN[1])], ["clean"])
            self.assertIn("Message deleted because the the message is considered SPAM", hook_log(server))
        finally:
            server.close()


def subjects(server, database):
    return [rfc822(note["Subject"][0][1])[2] for note in server.documents(database) if "Subject" in note]


def kill_router(server):
    """SIGKILL to the router alone, then the console loads a new one."""
    [pid] = [pid for pid in server.processes() if os.readlink("/proc/%d/exe" % pid).endswith("/nrouter.exe")]
    os.kill(pid, signal.SIGKILL)
    wait_for(lambda: server.console("load Router")[1].startswith("Task Router started"), timeout=60,
             what="a new router")


def kill_server(server):
    """SIGKILL to the server and every task at once, then a new server on the same data directory."""
    server.kill()
    server.start()


def held_now(server):
    said = re.findall(r"Router: mail file %s is (held|free again)" % re.escape(ANN[1]), server.console_log())
    return bool(said) and said[-1] == "held"


def hold_ann(server):
    """A reader holds Ann's mail file until the router holds it, for 2-4 s more, then lets it go. The hold begins
    with a store whose hooks have run; the messages held go on after it beside the newer ones."""
    held = re.compile(r"Router: mail file %s is held: " % re.escape(ANN[1]))
    deadline = time.monotonic() + 120
    while True:
        wait_for(lambda: not held_now(server), timeout=60, what="the end of the last hold")
        before = len(server.console_log())
        reader = sqlite3.connect(os.path.join(server.data, ANN[1]), isolation_level=None, timeout=30)
        try:
            reader.execute("BEGIN")
            reader.execute("SELECT count(*) FROM notes").fetchall()
            # A reader that came while every page of the log was back in the database file does not keep the log
            # from starting over: it is begun again.
            try:
                wait_for(lambda: held.search(server.console_log(), before), timeout=15, what="Ann's file held")
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                continue
            time.sleep(random.uniform(2, 4))  # the reader's pace, not a wait for an event
            return
        finally:
            reader.execute("COMMIT")
            reader.close()


class Crash(unittest.TestCase):
    """Eight clients send to two users while the router, or the whole server, is killed again and again, or a reader
    holds one user's mail file again and again: every message answered 250 reaches each user exactly once and is
    counted once."""

    def deliver_through_kills(self, kill, kills=5, env=None, ini=None, hourly=False):
        server = make_server("M", start=False)  # Ann's spam is filed into her folder, Bob gets everything
        try:
            server.env.update(env or {})
            if ini:
                server.set_ini(ini)
            server.start()
            senders = Senders(lambda: server.port, [ANN[0], BOB[0]], prefix="k",
                              body=lambda subject: GTUBE if subject.endswith("0") else "See you tomorrow.")
            try:
                chance = random.Random()
                for _ in range(kills):
                    taken = senders.count(lambda code: code == 250)
                    wait_for(lambda: senders.count(lambda code: code == 250) >= taken + chance.randint(4, 16),
                             timeout=120, what="messages taken")
                    kill(server)
                taken = senders.count(lambda code: code == 250)
                wait_for(lambda: senders.count(lambda code: code == 250) >= taken + 8, timeout=120,
                         what="messages taken after the last kill")
            finally:
                senders.stop()
            wait_for(lambda: not server.documents("mail.box"), timeout=180, what="mail.box emptied")
            acknowledged = set(senders.acknowledged())
            for user in (ANN, BOB):
                delivered = subjects(server, user[1])
                self.assertEqual(sorted(s for s in set(delivered) if delivered.count(s) > 1), [],
                                 "delivered twice to " + user[0])
                self.assertEqual(sorted(acknowledged - set(delivered)), [], "lost for " + user[0])
                # Every stored message was counted once: those whose 250 was lost with a killed server too.
                spam = sum(1 for subject in delivered if subject.endswith("0"))
                self.assertEqual(counters(server, user[2]), {"stat_incoming": len(delivered), "stat_spam": spam},
                                 user[0])
            if hourly:
                self.assertEqual(hour_statistics(server)["incoming"],
                                 len(subjects(server, ANN[1])) + len(subjects(server, BOB[1])))
            log = server.console_log()
            self.assertNotIn("failed:", log)
            return log
        finally:
            server.close()

    def test_router_killed_again_and_again(self):
        self.deliver_through_kills(kill_router)

    def test_server_killed_with_its_tasks_again_and_again(self):
        self.deliver_through_kills(kill_server)

    def test_mail_file_held_again_and_again(self):
        # A small write-ahead log fills within the reader's first second; a held file is tried again soon.
        log = self.deliver_through_kills(hold_ann, kills=4, env={"NSTANDIN_LOG_PAGES": "128"},
                                         ini={"StandIn_RouterRetryMs": "200"}, hourly=True)
        self.assertGreaterEqual(len(re.findall(r"Router: mail file %s is held: " % re.escape(ANN[1]), log)), 4)


class LogSafety(unittest.TestCase):
    def test_control_characters_from_a_message_are_shown_escaped_in_every_log(self):
        server = make_server("M", log_level="4")
        try:
            message = (b"From: Eve\rX\x1b[2J\x00 <eve\x1b[31m@evil.test>\r\nTo: <ann@acme.test>\r\n"
                       b"Subject: Hi\rforged line\x1b]0;title\x07\x00 end\r\n\r\nHello.\r\n.\r\n")
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as connection:
                f = connection.makefile("rwb")
                f.readline()
                for command in (b"HELO c", b"MAIL FROM:<relay@x.test>", b"RCPT TO:<ann@acme.test>", b"DATA"):
                    f.write(command + b"\r\n")
                    f.flush()
                    while f.readline()[3:4] == b"-":
                        pass
                f.write(message)
                f.flush()
                self.assertTrue(f.readline().startswith(b"250 "))
            routed(server, 1)
            logs = [os.path.join(server.data, ".standin", "console.log")]
            logs += glob.glob(os.path.join(server.data, "Ravelin", "*.log"))
            shown = b""
            for path in logs:
                self.assertEqual(os.stat(path).st_mode & 0o007, 0, path + " is readable by others")
                with open(path, "rb") as f:
                    content = f.read()
                shown += content
                for forbidden in (b"\x1b", b"\x00", b"\x07"):
                    self.assertNotIn(forbidden, content, path)
                # A CR only where a line ends (the configuration's own lines end in CR CR LF).
                self.assertNotRegex(content, rb"\r(?!\r?\n)", path + ": a CR inside a line")
            self.assertIn(b"eve\\x1B[31m@evil.test", shown, "the sender is shown with its escape")
        finally:
            server.close()


class Credentials(unittest.TestCase):
    """The community credentials as the stand-in engine sees them when its definitions name the one account they
    accept (the shipped ones name none and accept any): only that account's messages are scanned. A refused or
    missing credential leaves GTUBE unscanned in the inbox, and the SMTP extension's log names the cause with the
    lines the administrator's guide quotes."""

    def test_only_the_account_the_definitions_name_is_scanned(self):
        server = make_server("M", start=False)  # Ann's spam is filed into her Ravelin folder
        try:
            with open(os.path.join(server.prog, "rvcore.dll"), "a") as f:
                f.write("account 4711 secret\n")
            # (subject, notes.ini settings, setting removed, filed into Ravelin, line of the rvsmtp log)
            cases = [
                ("right password", {"rvl_community_password": "secret"}, None, True, None),
                ("wrong password", {"rvl_community_password": "Secret"}, None, False,
                 "Ravelin login was invalid: The credentials provided were rejected by the anti spam community "
                 "servers. Or no credentials were provided."),
                ("no account", {}, "rvl_community_account", False,
                 "Could not scan message: Could not set community credentials: Account/userid is not set"),
                ("no password", {"rvl_community_account": "4711"}, "rvl_community_password", False,
                 "Could not scan message: Could not set community credentials: Password is not set"),
            ]
            for sent, (subject, settings, removed, filed, line) in enumerate(cases, 1):
                if settings:
                    server.set_ini(settings)
                if removed:
                    server._run([server.nsfctl, "ini", os.path.join(server.prog, "notes.ini"), "--remove", removed])
                server.start()  # the SMTP extension hands the credentials to the engine once, at its start
                send(server, ANN, "bob@example.org", subject, GTUBE)
                routed(server, sent)
                self.assertEqual(server.stop(), 0)
                [note] = [n for n in server.documents(ANN[1]) if rfc822(n["Subject"][0][1])[2] == subject]
                if filed:
                    self.assertTrue(note["$folders"], subject + ": filed")
                    self.assertEqual(set(note["$folders"]), folder_ids(server, ANN[1]), subject)
                    self.assertNotIn("login was invalid", product_log(server.data, "rvsmtp"))
                else:
                    self.assertEqual(note["$folders"], [], subject + ": in the inbox")
                    self.assertEqual(verdict_items(note), [], subject + ": unscanned")
                    self.assertIn(line, product_log(server.data, "rvsmtp"), subject)
        finally:
            server.close()


if __name__ == "__main__":
    group = sys.argv.pop(1) if len(sys.argv) > 1 else None
    unittest.main(defaultTest=group)

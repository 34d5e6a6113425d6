"""host_e2e.py - the server stand-in end to end: real processes, a real SMTP client, real database files.

Run by CTest with one test group as argument (Dialogue, Delivery, Removal, Extensions, Console, Stop, Limits,
Refusals, StartFailures, Settings, Slips, FullDisk, Held); RV_BUILD_DIR names the build. Each group sets up its own temporary installation. FullDisk runs in a mount
namespace of its own where it can, so that its data directory is a small file system; elsewhere a file-size limit on
the tasks stands in for the full disk.
"""
import errno
import os
import re
import resource
import select
import shutil
import signal
import smtplib
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest
from email.message import EmailMessage

from installation import (SERVER_MARK, Installation, Senders, private_mounts, rfc822, run_with_private_mounts, text,
                          text_list, wait_for)

CRLF = "\r\n"


def message(sender, recipients, subject, body="Hello.\r\n", extra=""):
    return ("From: %s\r\nTo: %s\r\nSubject: %s\r\nMessage-ID: <%s@test>\r\n%s\r\n%s"
            % (sender, ", ".join(recipients), subject, subject, extra, body))


def send(port, sender, recipients, data):
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
        client.ehlo("client.test")
        return client.sendmail(sender, recipients, data.encode())


def with_subject(notes, subject):
    return [n for n in notes if any(rfc822(v)[2] == subject for _, v in n.get("Subject", []))]


class Dialogue(unittest.TestCase):
    """The listener alone (no router), so stored notes stay in mail.box to be examined."""

    @classmethod
    def setUpClass(cls):
        cls.server = Installation(tasks="SMTP", ini={"StandIn_SMTPMaxSize": "4000"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_raw_dialogue(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
            f = s.makefile("rwb")

            def exchange(line, lines=1):
                if line is not None:
                    f.write(line.encode() + b"\r\n")
                    f.flush()
                return [f.readline().decode() for _ in range(lines)]

            self.assertEqual(exchange(None), ["220 Mail1/Acme ESMTP ready\r\n"])
            self.assertEqual(exchange("EHLO c", 3), ["250-Mail1/Acme\r\n", "250-SIZE 4000\r\n", "250 8BITMIME\r\n"])
            for line, reply in [("MAIL FROM:<x@y.test>", "250 2.1.0 Ok"),
                                ("RCPT TO:<nobody@acme.test>",
                                 "550 5.1.1 <nobody@acme.test>: Recipient address rejected: User unknown"),
                                ("RCPT TO:<ann@acme.test>", "250 2.1.5 Ok"),
                                ("NOOP", "250 2.0.0 Ok"),
                                ("DATA", "354 End data with <CR><LF>.<CR><LF>"),
                                ("Subject: stuffed", None), ("", None), ("..one dot", None), ("...", None)]:
                if reply is None:
                    f.write(line.encode() + b"\r\n")
                else:
                    self.assertEqual(exchange(line), [reply + CRLF])
            queued = exchange(".")[0]
            self.assertRegex(queued, r"^250 2\.0\.0 Ok: queued as [0-9A-F]+\r\n$")
            self.assertEqual(exchange("RSET"), ["250 2.0.0 Ok\r\n"])
            self.assertEqual(exchange("DATA"), ["503 5.5.1 Need MAIL first\r\n"])
            self.assertEqual(exchange("QUIT"), ["221 2.0.0 Bye\r\n"])
        note_id = int(queued.split()[-1], 16)
        [note] = [n for n in self.server.documents("mail.box") if n["$id"] == note_id]
        self.assertEqual(note["Body"][0][1], b"Subject: stuffed\r\n\r\n.one dot\r\n..\r\n")

    def test_stored_items(self):
        folded = "first part\r\n\tsecond part"
        extra = ("X-Folded:  " + folded + "\r\nRavelinSpam: forged\r\nRecipients: forged@x.test\r\n"
                 "$Flag: 1\r\nPostedDate: yesterday\r\nX-Very-Long-Header-Name-Beyond-Thirty-One: v\r\n")
        data = message("Sam <sam@x.test>", ["ann@acme.test"], "items", extra=extra)
        send(self.server.port, "sam@x.test", ["ann@acme.test", "bob@acme.test"], data)
        [note] = with_subject(self.server.documents("mail.box"), "items")
        names = [n for n in note if not n.startswith("$") or n == "$NoteHasNativeMIME"]
        self.assertEqual(names[:5], ["Form", "Recipients", "SMTPOriginator", "PostedDate", "$NoteHasNativeMIME"])
        self.assertEqual(text(note, "Form"), "Memo")
        self.assertEqual(text_list(note["Recipients"][0][1]), ["ann@acme.test", "bob@acme.test"])
        self.assertEqual(text(note, "SMTPOriginator"), "sam@x.test")
        self.assertEqual(note["PostedDate"][0][0], 0x0400)
        self.assertEqual(text(note, "$NoteHasNativeMIME"), "1")
        self.assertEqual(names[5:], ["From", "To", "Subject", "Message-ID", "X-Folded",
                                     "X-Very-Long-Header-Name-Beyond-", "Body"])
        self.assertEqual(rfc822(note["From"][0][1]), ("From", ": ", "Sam <sam@x.test>"))
        self.assertEqual(rfc822(note["X-Folded"][0][1]), ("X-Folded", ":  ", folded))
        self.assertEqual(rfc822(note["X-Very-Long-Header-Name-Beyond-"][0][1])[0],
                         "X-Very-Long-Header-Name-Beyond-Thirty-One")
        # The forged fields stay in Body only: the listener's own items keep their values.
        self.assertEqual(len(note["Recipients"]), 1)
        self.assertEqual(len(note["PostedDate"]), 1)
        self.assertNotIn("RavelinSpam", note)
        self.assertEqual(note["Body"][0], (0x0019, data.encode()))

    def test_size_limit(self):
        big = message("a@x.test", ["ann@acme.test"], "big", body="x" * 5000 + "\r\n")
        with self.assertRaises(smtplib.SMTPSenderRefused) as refused:
            send(self.server.port, "a@x.test", ["ann@acme.test"], big)
        self.assertEqual(refused.exception.smtp_code, 552)
        # Without the declared size the text is read to its end, then refused.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as client:
            client.helo("c")
            client.mail("a@x.test")
            client.rcpt("ann@acme.test")
            code, reply = client.data(big.encode())
            self.assertEqual((code, reply), (552, b"5.3.4 Message size exceeds fixed maximum message size"))
            self.assertEqual(client.noop()[0], 250)
        self.assertEqual(with_subject(self.server.documents("mail.box"), "big"), [])


class Delivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Installation().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def delivered(self, mail_file, subject, count=1):
        return wait_for(lambda: len(with_subject(self.server.documents(mail_file), subject)) >= count
                        and with_subject(self.server.documents(mail_file), subject), what=subject + " in " + mail_file)

    def test_each_match_kind_gets_its_copy(self):
        # Internet address, short name (local part), full name (local part); Ann twice is still one copy.
        recipients = ["ann@acme.test", "bstone@acme.test", "carol.diaz@other.test", "ALEE@acme.test"]
        send(self.server.port, "s@x.test", recipients, message("s@x.test", recipients, "kinds"))
        for mail_file in ("mail/alee.nsf", "mail/bstone.nsf", "mail/cdiaz.nsf"):
            [note] = self.delivered(mail_file, "kinds")
            self.assertEqual(note["DeliveredDate"][0][0], 0x0400)
            self.assertEqual(text_list(note["Recipients"][0][1]), recipients)
            self.assertEqual(text(note, "SMTPOriginator"), "s@x.test")
        wait_for(lambda: not with_subject(self.server.documents("mail.box"), "kinds"), what="mail.box emptied")
        time.sleep(0.5)  # later polls must not deliver again
        self.assertEqual(len(with_subject(self.server.documents("mail/alee.nsf"), "kinds")), 1)
        log = self.server.console_log()
        for address, mail_file in [("ann@acme.test", "mail/alee.nsf"), ("bstone@acme.test", "mail/bstone.nsf"),
                                   ("carol.diaz@other.test", "mail/cdiaz.nsf")]:
            self.assertRegex(log, r"Router: note 0x[0-9A-F]+ to %s \(%s\): delivered" % (re.escape(address),
                                                                                       re.escape(mail_file)))

    def test_two_recipients_two_copies(self):
        send(self.server.port, "s@x.test", ["ann@acme.test", "bob@acme.test"],
             message("s@x.test", ["ann@acme.test", "bob@acme.test"], "pair"))
        self.delivered("mail/alee.nsf", "pair")
        self.delivered("mail/bstone.nsf", "pair")

    def test_missing_mail_file_marks_note_dead(self):
        send(self.server.port, "s@x.test", ["dave@acme.test", "ann@acme.test"],
             message("s@x.test", ["dave@acme.test"], "dead"))
        self.delivered("mail/alee.nsf", "dead")
        [note] = wait_for(lambda: [n for n in with_subject(self.server.documents("mail.box"), "dead")
                                   if "RoutingState" in n], what="DEAD mark")
        self.assertEqual(text(note, "RoutingState"), "DEAD")
        self.assertEqual(text_list(note["FailureReason"][0][1]), ["dave@acme.test: mail file missing"])
        time.sleep(0.5)  # not retried
        self.assertEqual(len(re.findall(r"to dave@acme.test \(mail/dave.nsf\): failed: mail file missing",
                                        self.server.console_log())), 1)
        self.assertEqual(len(with_subject(self.server.documents("mail/alee.nsf"), "dead")), 1)


class Removal(unittest.TestCase):
    def test_a_note_that_cannot_leave_mail_box_is_tried_again_and_delivered_once(self):
        # The first two removals of delivered notes from mail.box fail as on a failing disk.
        server = Installation(ini={"StandIn_RouterRetryMs": "200"},
                              env={"NSTANDIN_INJECT": "NSTANDIN_DeleteNotes=%dx2" % 0x3E18}).start()
        try:
            subjects = ["stay%d" % i for i in range(3)]
            for subject in subjects:
                send(server.port, "s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], subject))
            wait_for(lambda: len(server.documents("mail/alee.nsf")) >= 3 and not server.documents("mail.box"),
                     what="every note delivered and out of mail.box")
            time.sleep(0.5)  # later polls must not deliver again
            stored = server.documents("mail/alee.nsf")
            self.assertEqual(sorted(len(with_subject(stored, subject)) for subject in subjects), [1, 1, 1])
            log = server.console_log()
            self.assertRegex(log, r"Router: note 0x[0-9A-F]+ could not be finished in mail.box: "
                                  r"Disk input/output error; next try in 0.2 s\n")
            self.assertNotIn("failed:", log)
        finally:
            server.close()


class Extensions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Installation(extensions="testem.dll", hooks="testhook",
                                  ini={"StandIn_RouterThreads": "4", "TestHook_GateFile": "mail/alee.nsf",
                                       "TestHook_GateSender": "partner@x.test"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def records(self, kind):
        return [(pid, rest.split()) for pid, rest in self.server.test_records() if rest.startswith(kind)]

    def test_extension_sees_every_message_on_several_threads(self):
        barrier = threading.Barrier(8)
        replies = []

        def client(n):
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as c:
                c.ehlo("c%d" % n)
                for i in range(3):
                    sender = "par%d-%d@x.test" % (n, i)
                    c.mail(sender)
                    c.rcpt("ann@acme.test")
                    if i == 0:
                        barrier.wait()
                    replies.append(c.data(message(sender, ["ann@acme.test"], "par%d-%d" % (n, i)).encode())[0])

        threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(replies, [250] * 24)
        seen = [r for _, r in self.records("em message") if r[2].startswith("par")]
        self.assertEqual(sorted(r[2] for r in seen), sorted("par%d-%d@x.test" % (n, i)
                                                            for n in range(8) for i in range(3)))
        self.assertGreater(len({r[6] for r in seen}), 1, "calls on one thread only")
        self.assertGreaterEqual(max(int(r[8]) for r in seen), 2, "no two calls ran at once")
        # The handler's item is on the note that was stored and delivered.
        def parallel():
            return [n for n in self.server.documents("mail/alee.nsf") if text(n, "SMTPOriginator").startswith("par")]
        wait_for(lambda: len(parallel()) == 24, what="all 24 delivered")
        self.assertEqual([text(n, "TestEMSeen") for n in parallel()], ["1"] * 24)

    def test_extension_refusal_stores_nothing(self):
        with self.assertRaises(smtplib.SMTPDataError) as refused:
            send(self.server.port, "em-refuse@x.test", ["ann@acme.test"],
                 message("em-refuse@x.test", ["ann@acme.test"], "emrefused"))
        self.assertEqual(refused.exception.smtp_code, 554)
        self.assertEqual(refused.exception.smtp_error, b"5.7.1 Message refused: Invalid argument")
        self.assertEqual(with_subject(self.server.documents("mail.box"), "emrefused"), [])

    def test_hook_refusal_keeps_note_out_of_mail_file(self):
        send(self.server.port, "refuse@x.test", ["bob@acme.test"], message("refuse@x.test", ["bob@acme.test"], "nope"))
        wait_for(lambda: "to bob@acme.test (mail/bstone.nsf): deleted by hook\n" in self.server.console_log(),
                 what="refusal line")
        wait_for(lambda: not with_subject(self.server.documents("mail.box"), "nope"), what="mail.box emptied")
        self.assertEqual(with_subject(self.server.documents("mail/bstone.nsf"), "nope"), [])

    def test_router_serves_mail_files_at_once_and_each_in_order(self):
        # Bob's first message is held in the hook until Ann has her third, the one from the partner, sent after
        # Bob's second and third: only a router that delivers into her file meanwhile lets it go, and only one that
        # keeps each file's order stores those two after it.
        sends = [("gate@x.test", "bob@acme.test", "order-b0")]
        for i in range(1, 4):
            sends += [("partner@x.test" if i == 3 else "s@x.test", "ann@acme.test", "order-a%d" % i),
                      ("s@x.test", "bob@acme.test", "order-b%d" % i)]
        for sender, recipient, subject in sends:
            send(self.server.port, sender, [recipient], message(sender, [recipient], subject))

        def order(mail_file):
            notes = sorted(self.server.documents(mail_file), key=lambda n: n["$id"])
            return [rfc822(n["Subject"][0][1])[2] for n in notes
                    if "Subject" in n and rfc822(n["Subject"][0][1])[2].startswith("order-")]
        wait_for(lambda: len(order("mail/bstone.nsf")) == 4 and len(order("mail/alee.nsf")) == 3,
                 timeout=120, what="every ordered message delivered")
        self.assertEqual([r for _, r in self.records("hook gate")], [["hook", "gate", "opened"]])
        self.assertEqual(order("mail/bstone.nsf"), ["order-b0", "order-b1", "order-b2", "order-b3"])
        self.assertEqual(order("mail/alee.nsf"), ["order-a1", "order-a2", "order-a3"])

    def test_hook_files_a_copy_and_sees_its_update(self):
        send(self.server.port, "file@x.test", ["carol.diaz@other.test"],
             message("file@x.test", ["carol.diaz@other.test"], "tofile"))
        # The router's line comes after the hook returned, so the copy is in its folder by then.
        wait_for(lambda: "to carol.diaz@other.test (mail/cdiaz.nsf): " in self.server.console_log(),
                 what="router outcome")
        self.assertRegex(self.server.console_log(), r"to carol.diaz@other.test \(mail/cdiaz.nsf\): filed by hook\n")
        [copy] = with_subject(self.server.documents("mail/cdiaz.nsf"), "tofile")
        self.assertEqual(text(copy, "TestFiledCopy"), "1")
        self.assertEqual(len(copy["$folders"]), 1, "the copy is in the folder")
        updates = [r for _, r in self.records("hook update") if r[2] == "file@x.test"]
        self.assertEqual([(r[6], r[8]) for r in updates], [("1", "0"), ("2", "1")], updates)


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Installation(tasks="Router,SMTP,Replica,testaddin",
                                  env={"NSTANDIN_ADDIN": "pace=50"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_commands(self):
        wait_for(lambda: "Working" in self.server.console("show tasks")[1], what="add-in status line")
        code, answer, _ = self.server.console("show tasks")
        self.assertEqual(code, 0)
        rows = [line.split(None, 2) for line in answer.splitlines()]
        self.assertEqual([r[0] for r in rows], ["Router", "SMTP", "testaddin"])
        self.assertTrue(all(r[1].isdigit() for r in rows))
        self.assertEqual(rows[2][2], "Working")
        self.assertIn("Task Replica has no program; skipped", self.server.console_log())
        for command, expected in [
            ("show heartbeat", "Mail1/Acme is alive\n"),
            ("SHOW SERVER", "Server name: Mail1/Acme\nData directory: %s\nProgram directory: %s/\n"
                            "Build version: 8.5.3\n" % (self.server.data, self.server.prog)),
            ("tell nosuch quit", "Task nosuch is not running\n"),
            ("load nosuch", "Task nosuch not found\n"),
            ("load smtp", "Task smtp is already running\n"),
            ("frobnicate now", "Unknown command: frobnicate now\n"),
        ]:
            self.assertEqual(self.server.console(command)[:2], (0, expected), command)

    def test_foreground_output_shows_every_console_line(self):
        # A command with a control sequence: neither the log nor the terminal may get it raw.
        self.assertEqual(self.server.console("show \x1b[31mred")[1], "Unknown command: show \\x1B[31mred\n")
        send(self.server.port, "shown@x.test", ["ann@acme.test"], message("shown@x.test", ["ann@acme.test"], "shown"))
        delivered = wait_for(lambda: re.search(r"Router: note 0x[0-9A-F]+ to ann@acme.test \(mail/alee.nsf\): "
                                               r"delivered\n", self.server.console_log()), what="delivery line")
        log = self.server.console_log()[:delivered.end()]
        # Every line of the console log, the tasks' own included, in its order; nothing but the log.
        printed = wait_for(lambda: self.server.printed().startswith(log) and self.server.printed(),
                           what="the log on standard output")
        self.assertEqual(self.server.console_log()[:len(printed)], printed)
        self.assertIn("SMTP: listening on 127.0.0.1:%d\n" % self.server.port, printed)
        self.assertRegex(printed, r"SMTP: accepted note 0x[0-9A-F]+ from shown@x.test for 1 recipients\n")
        self.assertIn("[Server] Console: show \\x1B[31mred\n", printed)
        self.assertIsNone(re.search(r"[\x00-\x08\x0b-\x1f\x7f]", printed))

    def test_second_server_on_the_data_directory_names_the_first(self):
        done = subprocess.run([os.path.join(self.server.prog, "nserver")], cwd=self.server.prog, capture_output=True,
                              text=True, env=self.server.env, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, "", "nserver: a server already runs on data directory %s (pid %d)\n"
                          % (self.server.data, self.server.process.pid)))
        # The first one goes on undisturbed: its files are in place and it answers.
        for name in ("ready", "smtp.port", "nserver.pid", "console.sock"):
            self.assertTrue(os.path.exists(os.path.join(self.server.data, ".standin", name)), name)
        self.assertEqual(self.server.console("show heartbeat")[1], "Mail1/Acme is alive\n")

    def test_help_lists_the_commands_the_console_knows(self):
        done = subprocess.run([os.path.join(self.server.prog, "rvremote"), self.server.prog, "Mail1/Acme", "help"],
                              cwd=self.server.prog, capture_output=True, text=True, env=self.server.env, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        answer = done.stdout.split("result:  ", 1)[1]
        listed = [re.split(r"\s{2,}", line)[0] for line in answer.splitlines()[1:] if line]
        self.assertEqual(listed, ["show tasks", "show server", "show heartbeat", "load <task>", "tell <task> quit",
                                  "quit, exit", "help"])
        for command in ("show tasks", "show server", "show heartbeat", "load nosuch", "tell nosuch quit", "help"):
            self.assertNotIn("Unknown command", self.server.console(command)[1], command)

    def test_tell_quit_and_load(self):
        self.assertEqual(self.server.console("tell testaddin q")[1], "Asking testaddin to quit\n")
        wait_for(lambda: "Task testaddin ended with exit status 0" in self.server.console_log(), what="task end")
        self.assertNotIn("testaddin", self.server.console("show tasks")[1])
        code, answer, _ = self.server.console("load testaddin")
        self.assertRegex(answer, r"^Task testaddin started \(pid \d+\)\n$")
        # The console log holds this start as it holds those of the server's own start, after the command.
        log = self.server.console_log()
        self.assertLess(log.index("[Server] Console: load testaddin\n"), log.index("[Server] " + answer))
        wait_for(lambda: "testaddin" in self.server.console("show tasks")[1], what="task listed again")

    def test_unknown_server_does_not_respond(self):
        self.assertEqual(self.server.console("show tasks", server="CN=Other/O=Acme")[::2],
                         (2, "Server not responding\n"))
        self.assertEqual(self.server.console("show heartbeat", server="CN=Mail1/O=Acme")[1], "Mail1/Acme is alive\n")


class Stop(unittest.TestCase):
    def setUp(self):
        self.server = self.installation()

    @staticmethod
    def installation():
        return Installation(tasks="Router,SMTP,testaddin", extensions="testem", hooks="testhook",
                            env={"NSTANDIN_ADDIN": "pace=1000"})

    def tearDown(self):
        self.server.close()

    def check_orderly_end(self):
        records = self.server.test_records()
        addin = [r for _, r in records if r.startswith("addin")]
        self.assertEqual(addin, ["addin start", "addin stop 1", "addin exit"])
        # Each task ends its libraries once: hook Term in the router, detach everywhere.
        self.assertEqual([r for _, r in records if r.startswith("hook term")], ["hook term nrouter.exe"])
        detaches = sorted(r for _, r in records if r.startswith("hook detach") or r.startswith("em detach"))
        self.assertEqual(detaches, sorted(["hook detach nrouter.exe", "hook detach nsmtp.exe", "hook detach testaddin",
                                           "em detach nrouter.exe", "em detach nsmtp.exe", "em detach testaddin"]))
        self.assertIn("em deregister 0", [r for _, r in records])
        log = self.server.console_log()
        self.assertLess(log.index("Task testaddin ended with exit status 0"), log.index("Server stopped"))
        ended = re.findall(r"Task (\w+) ended (.*)", log)
        self.assertEqual(sorted(ended), [("Router", "with exit status 0"), ("SMTP", "with exit status 0"),
                                         ("testaddin", "with exit status 0")])
        self.assertFalse(os.path.exists(os.path.join(self.server.data, ".standin", "console.sock")))
        self.assertEqual(self.server.console("show tasks")[0], 2)

    def test_quit_waits_for_tasks(self):
        self.server.start()
        wait_for(lambda: any(r == "addin start" for _, r in self.server.test_records()), what="add-in start")
        self.assertEqual(self.server.stop("quit"), 0)
        self.check_orderly_end()

    def test_sigterm_waits_for_tasks(self):
        self.server.start()
        wait_for(lambda: any(r == "addin start" for _, r in self.server.test_records()), what="add-in start")
        self.assertEqual(self.server.stop("term"), 0)
        self.check_orderly_end()

    def test_a_hang_up_or_ctrl_c_stops_the_server_as_sigterm_does(self):
        # To the server alone (kill -HUP, kill -INT), and to its whole process group, as a terminal sends them when it
        # closes or at Ctrl-C: the tasks are stopped by the server, in order, not by the signal.
        for how, group in ((signal.SIGHUP, False), (signal.SIGINT, False), (signal.SIGHUP, True),
                           (signal.SIGINT, True)):
            with self.subTest(signal=how.name, group=group):
                self.server.close()
                self.server = self.installation()  # the records and console log of this round only
                self.server.start()
                wait_for(lambda: any(r == "addin start" for _, r in self.server.test_records()), what="add-in start")
                if group:
                    os.killpg(self.server.process.pid, how)
                else:
                    self.server.process.send_signal(how)
                self.assertEqual(self.server.process.wait(timeout=60), 0)
                self.server.process = None
                self.server.output.close()
                self.check_orderly_end()
                log = self.server.console_log()
                self.assertEqual(log.count("[Server] Server shutting down\n"), 1, log)
                self.assertTrue(log.endswith("[Server] Server stopped\n"), log)
                for name in ("ready", "nserver.pid"):
                    self.assertFalse(os.path.exists(os.path.join(self.server.data, ".standin", name)), name)

    def test_tasks_end_with_a_killed_server(self):
        self.server.start()
        wait_for(lambda: any(r == "addin start" for _, r in self.server.test_records()), what="add-in start")
        self.assertEqual(len(self.server.processes()), 4, "the server and its three tasks")
        killed = self.server.process.pid
        self.server.process.kill()  # the server alone; its tasks notice its death
        self.server.process.wait()
        self.server.process = None
        self.server.output.close()
        wait_for(lambda: not self.server.processes(), timeout=20, what="every task ended")
        self.assertIn("addin stop 1", [r for _, r in self.server.test_records()])
        self.assertIn("Router: stopped", self.server.console_log())
        # A killed server cannot take its files away: they stay for the next start, which replaces them and says so.
        standin = os.path.join(self.server.data, ".standin")
        left = {name: os.stat(os.path.join(standin, name)) for name in ("ready", "nserver.pid")}
        with open(os.path.join(standin, "nserver.pid")) as f:
            self.assertEqual(f.read(), "%d\n" % killed)
        self.server.start()
        self.assertIn("[Server] Replaced ready and nserver.pid of a server that ended without stopping (pid %d)\n"
                      % killed, self.server.console_log())
        with open(os.path.join(standin, "nserver.pid")) as f:
            self.assertEqual(f.read(), "%d\n" % self.server.process.pid)
        self.assertNotEqual(os.stat(os.path.join(standin, "ready")).st_mtime_ns, left["ready"].st_mtime_ns)
        # The next server finds the data directory free and delivers.
        send(self.server.port, "s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], "again"))
        wait_for(lambda: with_subject(self.server.documents("mail/alee.nsf"), "again"), what="delivery after restart")
        # A clean stop leaves nothing to replace.
        self.assertEqual(self.server.stop(), 0)
        self.server.start()
        self.assertEqual(self.server.console_log().count("Replaced "), 1)

    def test_task_whose_server_is_already_gone_stops(self):
        # Started as if by a server that died before the task could watch it: its parent is another process.
        env = dict(self.server.env, NSTANDIN_TASK="testaddin", NSTANDIN_SERVER_PID=str(os.getpid() + 1),
                   NSTANDIN_NOTESINI=os.path.join(self.server.prog, "notes.ini"))
        done = subprocess.run([os.path.join(self.server.prog, "testaddin")], cwd=self.server.prog, env=env,
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([r for _, r in self.server.test_records() if r.startswith("addin")],
                         ["addin start", "addin stop 1", "addin exit"])

    def test_nothing_acknowledged_is_lost(self):
        self.server.start()
        acknowledged = []
        lock = threading.Lock()
        stop_sending = threading.Event()

        def client(n):
            i = 0
            while not stop_sending.is_set():
                subject = "load%d-%d" % (n, i)
                i += 1
                try:
                    send(self.server.port, "s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], subject))
                except (OSError, smtplib.SMTPException):
                    continue  # not acknowledged: the sender keeps it
                with lock:
                    acknowledged.append(subject)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        wait_for(lambda: len(acknowledged) >= 40, what="messages under way")
        # Stop while the clients keep sending: some dialogues are cut, none that was acknowledged may be lost.
        self.assertEqual(self.server.stop("term"), 0)
        stop_sending.set()
        for t in threads:
            t.join()
        self.assertGreater(len(acknowledged), 40)
        self.server.start()

        def subjects():
            return sorted(rfc822(n["Subject"][0][1])[2] for n in self.server.documents("mail/alee.nsf")
                          if "Subject" in n)
        wait_for(lambda: not self.server.documents("mail.box"), what="mail.box drained after restart")
        delivered = subjects()
        self.assertEqual(len(delivered), len(set(delivered)), "a message was delivered twice")
        self.assertEqual(sorted(set(acknowledged) - set(delivered)), [])


class Limits(unittest.TestCase):
    def test_one_address_cannot_take_every_slot(self):
        server = Installation(tasks="SMTP").start()
        idle = []
        try:
            greetings = []
            for _ in range(256):
                connection = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                idle.append(connection)
                greetings.append(connection.makefile("rb").readline())
            self.assertEqual(greetings.count(b"220 Mail1/Acme ESMTP ready\r\n"), 20)
            self.assertEqual(set(greetings) - {b"220 Mail1/Acme ESMTP ready\r\n"},
                             {b"421 4.7.0 Too many connections from 127.0.0.1\r\n"})
            # Another client is served while those twenty hold their slots.
            with smtplib.SMTP("127.0.0.1", server.port, timeout=30, source_address=("127.0.0.2", 0)) as client:
                client.sendmail("s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], "other").encode())
            self.assertEqual(len(with_subject(server.documents("mail.box"), "other")), 1)
            # Each refused connection is counted in the console log, at most ten lines a second.
            refused = ("SMTP: 127.0.0.1: refused connection: 421 4.7.0 Too many connections from 127.0.0.1 (the "
                       "client holds StandIn_SMTPClientLimit, 20 connections)")

            def told():
                log = server.console_log()
                hidden = re.findall(r"SMTP: (\d+) more refusals? not shown; at most 10 a second are logged\n", log)
                return log.count(refused + "\n") + sum(int(n) for n in hidden) == 236 and (log, len(hidden))

            _, counts = wait_for(told, what="the refused connections' lines")
            self.assertGreater(counts, 0, "every refusal had a line of its own")
        finally:
            for connection in idle:
                connection.close()
            server.close()

    def test_idle_clients_from_many_addresses_make_room_for_a_new_one(self):
        # 300 idle clients, each from a loopback address of its own, so no share limit stops them, fill every slot;
        # the one idle longest makes room for a newcomer, while a client that keeps talking keeps its connection.
        server = Installation(tasks="SMTP", ini={"StandIn_SMTPBusyIdleTimeout": "2"}).start()
        idle = []
        talked = []
        stop_talking = threading.Event()

        def connect(address):
            connection = socket.create_connection(("127.0.0.1", server.port), timeout=30,
                                                  source_address=(address, 0))
            idle.append(connection)
            return connection, connection.makefile("rb")

        def talk():
            connection, reader = connect("127.0.9.1")
            talked.append(reader.readline())
            while not stop_talking.wait(0.3):
                connection.sendall(b"NOOP\r\n")
                talked.append(reader.readline())
        try:
            talker = threading.Thread(target=talk)
            talker.start()
            wait_for(lambda: talked, what="the talker's greeting")
            served = [connect("127.0.%d.%d" % (1 + i // 250, 1 + i % 250)) for i in range(300)]
            greetings = [reader.readline() for _, reader in served]
            self.assertEqual(greetings[:255], [b"220 Mail1/Acme ESMTP ready\r\n"] * 255)
            self.assertLessEqual(set(greetings), {b"220 Mail1/Acme ESMTP ready\r\n",
                                                  b"421 4.7.0 Too many connections\r\n"})
            time.sleep(2.5)  # every idle connection has waited past the limit now
            with smtplib.SMTP("127.0.0.1", server.port, timeout=30, source_address=("127.0.10.1", 0)) as client:
                client.sendmail("s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], "room").encode())
            self.assertEqual(len(with_subject(server.documents("mail.box"), "room")), 1)
            # Each client let in while the slots were full closed one idle connection: the newcomer's, and those of
            # any of the 300 let in once the first ones had waited long enough (when opening them took that long).
            served = [pair for pair, greeting in zip(served, greetings) if greeting.startswith(b"220 ")]

            def closed():
                return [reader for connection, reader in served if select.select([connection], [], [], 0)[0]]
            wait_for(lambda: len(closed()) == len(served) - 255 + 1, what="the idle connections closed")
            for reader in closed():
                self.assertEqual(reader.readline(), b"421 4.4.5 Server busy, closing idle connection\r\n")
                self.assertEqual(reader.readline(), b"")
            stop_talking.set()
            talker.join()
            self.assertGreater(len(talked), 5)
            self.assertEqual(set(talked[1:]), {b"250 2.0.0 Ok\r\n"})
            self.assertIn("SMTP: all 256 connections are taken; one idle for 2 s or more is closed for each new client",
                          server.console_log())
        finally:
            stop_talking.set()
            for connection in idle:
                connection.close()
            server.close()

    def test_a_trickle_does_not_hold_a_connection(self):
        server = Installation(tasks="SMTP", ini={"StandIn_SMTPIdleTimeout": "2"}).start()
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as connection:
                self.assertTrue(connection.recv(1000).startswith(b"220 "))
                connection.settimeout(0.5)
                reply = b""
                end = time.monotonic() + 60  # each byte within the 2 s would hold it this long if bytes counted
                while time.monotonic() < end and not reply:
                    try:
                        connection.send(b"N")  # a command that never ends
                        reply = connection.recv(1000)
                    except socket.timeout:
                        continue
                    except OSError:
                        break
            self.assertEqual(reply, b"421 4.4.2 Idle timeout, closing connection\r\n")
        finally:
            server.close()


def unescaped(server):
    """The console log and the server's standard output where they hold a control character but the tab and the line
    end, or bytes that are not UTF-8: each such file with what it holds there."""
    found = []
    for path in (os.path.join(server.data, ".standin", "console.log"), os.path.join(server.root, "nserver.out")):
        with open(path, "rb") as f:
            written = f.read()
        try:
            control = re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", written.decode("utf-8"))
            if control:
                found.append((path, control.group()))
        except UnicodeDecodeError as error:
            found.append((path, written[error.start:error.end]))
    return found


class Refusals(unittest.TestCase):
    def test_notes_ini_that_cannot_be_read(self):
        server = Installation()
        try:
            folder = os.path.join(server.root, "folder.ini")
            os.makedirs(folder)
            for path, reason in [(os.path.join(server.root, "missing.ini"), "No such file or directory"),
                                 (folder, "Is a directory")]:
                done = subprocess.run([os.path.join(server.prog, "nserver"), "--notesini", path], capture_output=True,
                                      text=True, env=server.env, timeout=60)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, "nserver: cannot read notes.ini %s: %s\n" % (path, reason)))
        finally:
            server.close()

    def test_a_data_directory_that_may_not_be_written(self):
        server = Installation()
        try:
            shutil.rmtree(os.path.join(server.data, ".standin"), ignore_errors=True)
            os.chmod(server.data, 0o555)
            # The super-user may write anywhere: the server then runs without that right, as the folder's owner (not
            # as another user, who may not enter a private temporary folder).
            launcher = ["/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"] \
                if os.geteuid() == 0 else []
            done = subprocess.run(launcher + [os.path.join(server.prog, "nserver")], capture_output=True, text=True,
                                  env=server.env, timeout=60)
            folder = os.path.join(server.data, ".standin")
            self.assertEqual((done.returncode, done.stderr),
                             (1, "nserver: cannot create %s: %s\n" % (folder, os.strerror(errno.EACCES))))
        finally:
            os.chmod(server.data, 0o755)
            server.close()

    def test_a_damaged_mail_box_is_reported_once_a_minute(self):
        server = Installation(tasks="Router")
        try:
            server.start(wait_smtp=False)
            # Replaced rather than written over: a router that had read the file before could still work from what
            # it read, while a new file is opened afresh.
            damaged = os.path.join(server.data, "damaged.box")
            with open(damaged, "wb") as f:
                f.write(b"not a database " * 8)
            os.replace(damaged, os.path.join(server.data, "mail.box"))
            line = "Router: cannot search mail.box: File is not a database"
            wait_for(lambda: line in server.console_log(), what="the report")
            time.sleep(2)  # some twenty polls later, each of which fails again
            self.assertEqual(server.console_log().count(line), 1)
        finally:
            server.close()


    # Each refused command, address or connection has its line, naming its cause, and is counted when the bound hides
    # it; what the client sent is escaped, bytes that are not UTF-8 too; mail flows on the same connection after them.
    # (first batch, second batch): (what is sent, the reply, the line after "SMTP: 127.0.0.1: " or None)
    REFUSED = ([(b"MAIL FROM:<a@x.test>", b"503 5.5.1 Send HELO/EHLO first",
                 'refused command "MAIL": 503 5.5.1 Send HELO/EHLO first (MAIL before EHLO or HELO)'),
                (b"", b"500 5.5.2 Command not recognized",
                 'refused command "": 500 5.5.2 Command not recognized (an empty line)'),
                (b"EHLO", b"501 5.5.4 Syntax: EHLO hostname",
                 'refused command "EHLO": 501 5.5.4 Syntax: EHLO hostname (no host name after EHLO)'),
                (b"HELO c", b"250 Mail1/Acme", None),
                (b"XYZZY now", b"500 5.5.2 Command not recognized",
                 'refused command "XYZZY": 500 5.5.2 Command not recognized (not a command of EHLO, HELO, MAIL, '
                 'RCPT, DATA, RSET, NOOP and QUIT)'),
                (b"RCPT TO:<ann@acme.test>", b"503 5.5.1 Need MAIL first",
                 'refused command "RCPT": 503 5.5.1 Need MAIL first (RCPT before MAIL)'),
                (b"DATA", b"503 5.5.1 Need MAIL first",
                 'refused command "DATA": 503 5.5.1 Need MAIL first (DATA before MAIL)'),
                (b"MAIL FROM:<a\x01\x1b[2J@x.test>", b"501 5.1.7 Bad sender address syntax",
                 'refused sender <a\\x01\\x1B[2J@x.test>: 501 5.1.7 Bad sender address syntax (a control character '
                 'in the address)'),
                (b"MAIL FROM:<" + b"x" * 10240 + b"@x.test>", b"501 5.1.7 Bad sender address syntax",
                 "refused sender <" + "x" * 256 + "...>: 501 5.1.7 Bad sender address syntax (the address has 10247 "
                 "bytes, more than 256)"),
                (b"MAIL FROM:<a@x.test> SIZE=10MB", b"501 5.5.4 Bad SIZE parameter",
                 "refused message from <a@x.test>: 501 5.5.4 Bad SIZE parameter (SIZE=10MB is not a whole number of "
                 "bytes)")],
               [(b"MAIL FROM:<a@x.test>", b"250 2.1.0 Ok", None),
                (b"DATA", b"503 5.5.1 Need RCPT first",
                 'refused command "DATA": 503 5.5.1 Need RCPT first (DATA before any recipient was accepted)'),
                (b"RCPT TO:<no-at-sign>", b"501 5.1.3 Bad recipient address syntax",
                 "refused recipient <no-at-sign>: 501 5.1.3 Bad recipient address syntax (no @ in the address)"),
                (b"RCPT TO:<\x9b2J@acme.test>", b"550 5.1.1 <\x9b2J@acme.test>: Recipient address rejected: User unknown",
                 "refused recipient <\\x9B2J@acme.test>: 550 5.1.1 <\\x9B2J@acme.test>: Recipient address rejected: "
                 "User unknown (no user of the directory has this address)"),
                (b"NOOP " + b"y" * 70000, b"500 5.5.2 Line too long",
                 'refused command "NOOP": 500 5.5.2 Line too long (the command line is longer than 65536 bytes)'),
                (b"RCPT TO:<ann@acme.test>", b"250 2.1.5 Ok", None),
                (b"DATA", b"354 End data with <CR><LF>.<CR><LF>", None),
                (b"Subject: after the refusals\r\n\r\nHello.\r\n.", None, None)])
    FLOOD = 40
    SHUT = ("closed connection, losing the message from <s@x.test>: 421 4.3.2 Service shutting down (the listener "
            "stops, and the dialogue did not end within 10 s)")

    def test_every_refused_command_has_its_line_and_is_counted(self):
        server = Installation(tasks="SMTP").start()
        try:
            prefix = "SMTP: 127.0.0.1: "
            refused = 0
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as connection:
                reader = connection.makefile("rb")
                self.assertEqual(reader.readline(), b"220 Mail1/Acme ESMTP ready\r\n")
                for batch in self.REFUSED:
                    for sent, reply, _ in batch:
                        connection.sendall(sent + b"\r\n")
                        answer = reader.readline()
                        if reply is None:
                            self.assertRegex(answer, rb"^250 2\.0\.0 Ok: queued as [0-9A-F]+\r\n$")
                        else:
                            self.assertEqual(answer, reply + b"\r\n", sent[:40])
                            refused += reply[:1] in b"45"
                    lines = [prefix + line + "\n" for _, _, line in batch if line]
                    wait_for(lambda: all(line in server.console_log() for line in lines), what=lines)
                    # The next batch starts a second of its own, so that the bound hides none of its lines.
                    time.sleep(1.1)
                for _ in range(self.FLOOD):
                    connection.sendall(b"FLOOD\r\n")
                    self.assertEqual(reader.readline(), b"500 5.5.2 Command not recognized\r\n")
                refused += self.FLOOD
            self.assertEqual(len(with_subject(server.documents("mail.box"), "after the refusals")), 1)
            # A dialogue still open when the listener stops is told so, and the message it was sending is named.
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as open_one:
                reader = open_one.makefile("rb")
                for line in (b"HELO c", b"MAIL FROM:<s@x.test>", b"RCPT TO:<ann@acme.test>", b"DATA"):
                    reader.readline()
                    open_one.sendall(line + b"\r\n")
                self.assertEqual(reader.readline(), b"354 End data with <CR><LF>.<CR><LF>\r\n")
                open_one.sendall(b"Subject: cut\r\n")
                self.assertEqual(server.stop(), 0)
                self.assertEqual(reader.readline(), b"421 4.3.2 Service shutting down\r\n")
            refused += 1
            log = server.console_log()
            self.assertIn(prefix + self.SHUT + "\n", log)
            hidden = [int(n) for n in re.findall(r"SMTP: (\d+) more refusals? not shown; at most 10 a second are "
                                                 r"logged\n", log)]
            self.assertEqual(log.count(prefix) + sum(hidden), refused, log[-3000:])
            self.assertTrue(hidden, "the flood was not bounded")
            self.assertEqual(unescaped(server), [])
        finally:
            server.close()

    def test_bytes_that_are_not_utf8_are_escaped_in_every_console_line(self):
        # From a task's output, a console command and the listener alike: the console log and the standard output
        # get the escape, never the byte, which a terminal may take for the start of a control sequence.
        server = Installation(tasks="SMTP,rawbytes")
        try:
            StartFailures.add_in(server, "rawbytes", "printf 'task \\233[2J \\303\\251 \\303\\n'\n")
            server.start()
            done = subprocess.run([os.path.join(server.prog, "testconsole"), "Mail1/Acme", b"show \x9b[2J"],
                                  cwd=server.prog, capture_output=True, env=server.env, timeout=60)
            self.assertEqual(done.stdout, b"Unknown command: show \\x9B[2J\n")
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as connection:
                connection.sendall(b"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<\x9b@acme.test>\r\n")
                reader = connection.makefile("rb")
                self.assertEqual([reader.readline()[:4] for _ in range(4)], [b"220 ", b"250 ", b"250 ", b"550 "])
            expected = ["[rawbytes] task \\x9B[2J \u00e9 \\xC3\n", "[Server] Console: show \\x9B[2J\n",
                        "SMTP: 127.0.0.1: refused recipient <\\x9B@acme.test>: "]
            wait_for(lambda: all(line in server.console_log() for line in expected), what=expected)
            wait_for(lambda: all(line in server.printed() for line in expected), what="the lines on standard output")
            self.assertEqual(unescaped(server), [])
        finally:
            server.close()


def shown(value):
    """A value as the console shows it: control characters escaped."""
    return re.sub(r"[\x00-\x08\x0a-\x1f\x7f]", lambda match: "\\x%02X" % ord(match.group()), value)


class Settings(unittest.TestCase):
    """Every numeric setting but the SMTP port is read whole: a value that is no whole number in its range gives the
    default, and the program that reads it names the setting, the value and the default once (a bad port ends the
    start: StartFailures). Each row gives one kind of bad value to
    every setting at once, in one server start."""

    # (name, program whose output names it, lowest, highest, default); the busy idle time-out's highest is the idle
    # time-out, which each row also refuses.
    NOTES_INI = [("StandIn_SMTPMaxSize", "[SMTP] nsmtp.exe", 1, 1000000000, 10485760),
                 ("StandIn_SMTPClientLimit", "[SMTP] nsmtp.exe", 1, 256, 20),
                 ("StandIn_SMTPIdleTimeout", "[SMTP] nsmtp.exe", 1, 3600, 300),
                 ("StandIn_SMTPBusyIdleTimeout", "[SMTP] nsmtp.exe", 1, 300, 10),
                 ("StandIn_RouterPollMs", "[Router] nrouter.exe", 10, 3600000, 500),
                 ("StandIn_RouterRetryMs", "[Router] nrouter.exe", 10, 3600000, 1000),
                 ("StandIn_RouterThreads", "[Router] nrouter.exe", 1, 16, 2)]
    ENVIRONMENT = [("NSTANDIN_BUSY_MS", "[Router] nrouter.exe", 0, 3600000, 10000),
                   ("NSTANDIN_CONSOLE_MS", "testconsole", 1, 3600000, 15000)]
    ROWS = [("a unit", lambda highest: "10MB"),
            ("a word", lambda highest: "five minutes"),
            ("a negative", lambda highest: "-1"),
            ("an overflow", lambda highest: "99999999999999999999"),
            ("empty", lambda highest: ""),
            ("above the range", lambda highest: str(highest + 1)),
            ("control characters", lambda highest: "1\x1b[2J")]

    def test_bad_values_give_the_default_and_are_named(self):
        for kind, value in self.ROWS:
            with self.subTest(kind):
                self.check_row({name: value(highest) for name, _, _, highest, _ in self.NOTES_INI},
                               {name: value(highest) for name, _, _, highest, _ in self.ENVIRONMENT})

    def check_row(self, ini, env):
        server = Installation(ini=ini, env=env).start()
        try:
            connection = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            idle_since = time.monotonic()
            code, answer, errors = server.console("show heartbeat")
            self.assertEqual((code, answer), (0, "Mail1/Acme is alive\n"))
            self.assertEqual(errors, '%s: NSTANDIN_CONSOLE_MS "%s" is not a whole number from 1 to 3600000; '
                                     'using 15000\n' % ("testconsole", shown(env["NSTANDIN_CONSOLE_MS"])))
            for settings, values in ((self.NOTES_INI, ini), (self.ENVIRONMENT, env)):
                for name, program, lowest, highest, default in settings:
                    if program == "testconsole":
                        continue
                    line = '%s: %s "%s" is not a whole number from %d to %d; using %d\n' % (
                        program, name, shown(values[name]), lowest, highest, default)
                    wait_for(lambda: line in server.console_log(), what=line)
                    self.assertEqual(server.console_log().count(line), 1, line)
            # The defaults at work: the size limit, two router workers, twenty connections from one address, and an
            # idle time-out longer than a moment.
            with smtplib.SMTP("127.0.0.1", server.port, timeout=30, source_address=("127.0.0.2", 0)) as client:
                self.assertIn(b"SIZE 10485760", client.ehlo("c")[1])
            self.assertIn("Router: started with 2 workers\n", server.console_log())
            more = [socket.create_connection(("127.0.0.1", server.port), timeout=30) for _ in range(20)]
            greetings = [c.makefile("rb").readline() for c in more]
            self.assertEqual(greetings[-1], b"421 4.7.0 Too many connections from 127.0.0.1\r\n")
            self.assertEqual(set(greetings[:-1]), {b"220 Mail1/Acme ESMTP ready\r\n"})
            for c in more:
                c.close()
            time.sleep(max(0.0, 2 - (time.monotonic() - idle_since)))
            reader = connection.makefile("rb")
            self.assertEqual(reader.readline(), b"220 Mail1/Acme ESMTP ready\r\n")
            connection.sendall(b"NOOP\r\n")
            self.assertEqual(reader.readline(), b"250 2.0.0 Ok\r\n")
            connection.close()
        finally:
            server.close()


class Slips(unittest.TestCase):
    """A setting nobody reads that looks like one is named at start with the one meant, and so is a ServerTasks
    without tasks; the server starts all the same."""

    def test_misspelt_settings_and_missing_tasks_are_named(self):
        slips = {"rvl_comunity_password": "secret", "StandIn_SMTPPrt": "2531", "ServerTask": "Router,SMTP"}
        server = Installation(ini=slips).start()
        try:
            log = server.console_log()
            for name, meant in (("rvl_comunity_password", "rvl_community_password"),
                                ("StandIn_SMTPPrt", "StandIn_SMTPPort"), ("ServerTask", "ServerTasks")):
                self.assertEqual(log.count('[Server] notes.ini: no program reads "%s"; did you mean %s?\n'
                                           % (name, meant)), 1, name)
            self.assertNotIn("notes.ini: no ServerTasks", log)
            send(server.port, "s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], "slips"))
            wait_for(lambda: with_subject(server.documents("mail/alee.nsf"), "slips"), what="delivery")
        finally:
            server.close()
        server = Installation(tasks="").start(wait_smtp=False)
        try:
            self.assertIn("[Server] notes.ini: no ServerTasks: the server starts no task and takes no mail\n",
                          server.console_log())
        finally:
            server.close()

    def test_a_file_saved_by_an_editor_is_read_as_it_shows(self):
        """A byte order mark and no [Notes] line, as a Windows editor saves the file, blanks after values, and a
        setting without its '=': the server starts under its name, names the line that sets nothing, and delivers."""
        server = Installation()
        try:
            ini = os.path.join(server.prog, "notes.ini")
            with open(ini) as f:
                lines = [line for line in f.read().splitlines() if line != "[Notes]"]
            lines = [line + " \t" if line.startswith(("ServerName=", "Directory=")) else line for line in lines]
            with open(ini, "w", encoding="utf-8-sig") as f:
                f.write("\r\n".join(lines + ["StandIn_SMTPMaxSize 1000"]) + "\r\n")
            server.start()
            log = server.console_log()
            self.assertIn("[Server] Server Mail1/Acme starting; data directory %s\n" % server.data, log)
            self.assertEqual(re.findall(r"\[Server\] notes\.ini: .*", log),
                             ['[Server] notes.ini: a line names StandIn_SMTPMaxSize but has no "=": it sets nothing'])
            send(server.port, "s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], "as shown",
                                                                      body="x" * 2000 + "\r\n"))
            wait_for(lambda: with_subject(server.documents("mail/alee.nsf"), "as shown"), what="delivery")
        finally:
            server.close()


def run_server(server, timeout=120):
    """Runs the installation's server to its end, as a start script would, marked as its started servers are; answers
    the finished process (its standard output and error as text)."""
    return subprocess.run([os.path.join(server.prog, "nserver")], cwd=server.prog, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace", timeout=timeout,
                          env=dict(server.env, **{SERVER_MARK: server.root}))


class StartFailures(unittest.TestCase):
    """A server that cannot start as configured says why on one line and ends with 1, leaving nothing running."""

    @staticmethod
    def add_in(server, name, script):
        """An add-in task program of the installation: a shell script."""
        with open(os.path.join(server.prog, name), "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(os.path.join(server.prog, name), 0o755)

    def test_without_server_name_or_data_directory_the_server_does_not_start(self):
        server = Installation()
        try:
            ini = os.path.join(server.prog, "notes.ini")
            with open(ini) as f:
                lines = f.read().splitlines()
            without_name = [line for line in lines if not line.lower().startswith("servername=")]
            gone = os.path.join(server.root, "gone")
            cases = [
                (without_name, "nserver: notes.ini %s names no ServerName\n" % ini),
                (without_name + ["ServerName="], "nserver: notes.ini %s names no ServerName\n" % ini),
                # Every person of the directory is on Mail1/Acme: this server would accept their mail and deliver none.
                (without_name + ["ServerName=Mail2/Acme"],
                 'nserver: notes.ini ServerName "Mail2/Acme" is the mail server of nobody in the directory, whose '
                 "people are on Mail1/Acme: their mail would be accepted and never delivered\n"),
                ([line for line in lines if not line.lower().startswith("directory=")] + ["Directory=" + gone],
                 "nserver: The Domino runtime could not be initialised: data directory %s: No such file or directory\n"
                 % gone),
            ]
            for contents, said in cases:
                with open(ini, "w") as f:
                    f.write("\n".join(contents) + "\n")
                done = run_server(server)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", said))
                self.assertEqual(server.processes(), [])
        finally:
            server.close()

    def test_a_listener_or_router_that_cannot_start_ends_the_server(self):
        def damage_mail_box(server):
            with open(os.path.join(server.data, "mail.box"), "r+b") as f:
                f.write(b"not a database " * 8)

        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            cases = [
                # The router is started first and stopped again.
                ({"StandIn_SMTPPort": str(port)}, None,
                 "Task SMTP could not start: cannot listen on 127.0.0.1:%d: Address already in use" % port, "Router"),
                ({}, damage_mail_box, "Task Router could not start: cannot open mail.box: File is not a database", None),
                # A listener setting that cannot be used ends the start instead of giving a port nobody asked for.
                ({"StandIn_SMTPPort": "abc"}, None,
                 'Task SMTP could not start: StandIn_SMTPPort "abc" is not a whole number from 0 to 65535', "Router"),
                ({"StandIn_SMTPPort": "70000"}, None,
                 'Task SMTP could not start: StandIn_SMTPPort "70000" is not a whole number from 0 to 65535', "Router"),
                ({"StandIn_SMTPPort": "-1"}, None,
                 'Task SMTP could not start: StandIn_SMTPPort "-1" is not a whole number from 0 to 65535', "Router"),
                ({"StandIn_SMTPAddress": "mail.acme.test"}, None,
                 'Task SMTP could not start: StandIn_SMTPAddress "mail.acme.test" is not an IPv4 address', "Router"),
            ]
            for ini, prepare, line, stopped in cases:
                with self.subTest(line):
                    server = Installation(tasks="Router,SMTP,testaddin", ini=ini)
                    try:
                        if prepare:
                            prepare(server)
                        done = run_server(server)
                        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                        # One line says it, on the standard output as in the console log.
                        said = re.findall(r".*could not start.*", done.stdout + done.stderr)
                        self.assertEqual([s.split(" [Server] ", 1)[-1] for s in said], [line])
                        log = server.console_log()
                        self.assertIn("[Server] " + line + "\n", log)
                        if stopped:
                            self.assertIn("Task %s ended with exit status 0" % stopped, log)
                        self.assertNotIn("testaddin", log, "a task after the one that failed was started")
                        self.assertIn("Server stopped", log)
                        self.assertFalse(os.path.exists(os.path.join(server.data, ".standin", "ready")))
                        self.assertEqual(server.processes(), [])
                    finally:
                        server.close()

    def test_an_add_in_that_ends_at_start_leaves_the_server_running(self):
        server = Installation(tasks="Router,SMTP,failaddin")
        try:
            self.add_in(server, "failaddin", "echo 'no configuration database' >&2\nexit 3\n")
            server.start()
            said, ended = "[failaddin] no configuration database\n", "Task failaddin ended with exit status 3\n"

            def ends(text):
                return [line[-len(ended):] if line.endswith(ended) else said
                        for line in text.splitlines(True) if line.endswith((said, ended))]

            # The task writes its last line right before it ends; each run's line is logged before its end, on the
            # server's standard output as in the console log.
            runs = 8
            for run in range(1, runs):
                wait_for(lambda: ends(server.console_log()).count(ended) == run, what="the add-in's end %d" % run)
                self.assertEqual(server.console("load failaddin")[0], 0)
            wait_for(lambda: ends(server.console_log()).count(ended) == runs, what="the add-in's last end")
            self.assertEqual(ends(server.console_log()), [said, ended] * runs)
            wait_for(lambda: ends(server.printed()).count(ended) == runs, what="the ends on the standard output")
            self.assertEqual(ends(server.printed()), [said, ended] * runs)
            self.assertEqual([line.split()[0] for line in server.console("show tasks")[1].splitlines()],
                             ["Router", "SMTP"])
            send(server.port, "s@x.test", ["ann@acme.test"], message("s@x.test", ["ann@acme.test"], "runs on"))
            wait_for(lambda: with_subject(server.documents("mail/alee.nsf"), "runs on"), what="delivery")
            self.assertEqual(server.stop(), 0)
        finally:
            server.close()

    def test_a_child_that_keeps_an_ended_tasks_output_does_not_hold_back_its_end(self):
        server = Installation(tasks="Router,SMTP,keepaddin")
        held = None
        try:
            self.add_in(server, "keepaddin", "sleep 600 &\necho \"child $!\"\nexit 0\n")
            server.start()
            line = wait_for(lambda: re.search(r"\[keepaddin\] child (\d+)\n", server.console_log()), what="the child")
            held = int(line.group(1))
            wait_for(lambda: "Task keepaddin ended with exit status 0\n" in server.console_log(), what="the end")
            self.assertTrue(os.path.exists("/proc/%d" % held), "the child no longer holds the output")
            self.assertLess(server.console_log().index(line.group(0)),
                            server.console_log().index("Task keepaddin ended"))
            self.assertEqual(server.stop(), 0)
        finally:
            if held is not None:
                try:
                    os.kill(held, 9)
                except ProcessLookupError:
                    pass
            server.close()


class Ballast:
    """Fills the file system of the data directory to its last byte, and frees it again."""

    def __init__(self, server):
        self.path = os.path.join(server.data, "ballast")

    def fill(self):
        with open(self.path, "wb", buffering=0) as f:
            for size in (1 << 20, 4096, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise

    def free(self):
        os.remove(self.path)


class FileSizeLimit:
    """Where no small file system can be mounted: the tasks may not write into any file, as on a full disk."""

    def __init__(self, server):
        self.pids = [pid for pid in server.processes()
                     if os.path.basename(os.readlink("/proc/%d/exe" % pid)) in ("nsmtp.exe", "nrouter.exe")]
        assert len(self.pids) == 2, "the listener and the router run"

    def _set(self, soft):
        for pid in self.pids:
            resource.prlimit(pid, resource.RLIMIT_FSIZE, (soft, resource.prlimit(pid, resource.RLIMIT_FSIZE)[1]))

    def fill(self):
        self._set(1)

    def free(self):
        self._set(resource.RLIM_INFINITY)


class FullDisk(unittest.TestCase):
    def test_a_full_disk_defers_and_every_message_arrives_once(self):
        server = Installation(data_size=64 << 20 if private_mounts() else None, ini={"StandIn_RouterRetryMs": "200"})
        try:
            server.start()
            disk = Ballast(server) if private_mounts() else FileSizeLimit(server)
            senders = Senders(lambda: server.port, ["ann@acme.test"])
            try:
                wait_for(lambda: senders.count(lambda code: code == 250) >= 20, timeout=60, what="messages taken")
                disk.fill()
                try:
                    wait_for(lambda: senders.count(lambda code: code is not None and 400 <= code < 500) >= 8,
                             timeout=120, what="4xx replies while the disk is full")
                finally:
                    disk.free()
                taken = senders.count(lambda code: code == 250)
                wait_for(lambda: senders.count(lambda code: code == 250) >= taken + 20, timeout=120,
                         what="messages taken again")
            finally:
                senders.stop()
            wait_for(lambda: not server.documents("mail.box"), timeout=180, what="mail.box emptied, no note DEAD")
            delivered = [rfc822(n["Subject"][0][1])[2] for n in server.documents("mail/alee.nsf")]
            self.assertEqual(len(delivered), len(set(delivered)), "a message was delivered twice")
            self.assertEqual(sorted(set(senders.acknowledged()) - set(delivered)), [])
            log = server.console_log()
            self.assertNotIn("failed:", log)
            # Lines written while the disk was full are lost; the first message stored afterwards names the cause.
            self.assertRegex(log, r"SMTP: storing again; [1-9]\d* messages were refused meanwhile: "
                                  r"(Insufficient disk space|Disk input/output error)\n")
            # Whole lines only: each starts with its time stamp and holds no other.
            stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
            for line in log.splitlines():
                self.assertRegex(line, "^" + stamp)
                self.assertEqual(len(re.findall(stamp, line)), 1, line)
        finally:
            server.close()


class Held(unittest.TestCase):
    """A reader holds Ann's mail file while clients send to her: once her write-ahead log is full the router holds her
    file and goes on with Bob's mail; after the release every message is there once and mail.box empties."""

    LOG_PAGES = 32  # the log's limit is four times this: reached after a few dozen messages
    BOB_MESSAGES = 4

    def test_a_held_mail_file_does_not_hold_back_the_others(self):
        server = Installation(ini={"StandIn_RouterRetryMs": "200"}, env={"NSTANDIN_LOG_PAGES": str(self.LOG_PAGES)})
        try:
            server.start()
            ann = os.path.join(server.data, "mail", "alee.nsf")
            senders = Senders(lambda: server.port, ["ann@acme.test"], prefix="ann")
            reader = None
            try:
                wait_for(lambda: len(server.documents("mail/alee.nsf")) >= 10, timeout=60, what="Ann's first mail")
                # A short lock (a checkpoint of another connection) may hold the file for a moment first; the hold
                # this test makes is the one of the full log.
                held = ("Router: mail file mail/alee.nsf is held: The database's write-ahead log is full and a reader "
                        "keeps it from starting over; its notes wait in mail.box while the router goes on with other "
                        "mail files\n")
                hold_or_free = re.compile(r"Router: mail file mail/alee\.nsf is (held|free again)")

                def held_now():
                    said = hold_or_free.findall(server.console_log())
                    return bool(said) and said[-1] == "held"

                # A read transaction begun while every page of the log is back in the database file does not keep
                # the log from starting over; such a reader is begun anew until one holds the log.
                deadline = time.monotonic() + 120
                while True:
                    # The test's own reads (the count of Ann's mail above) may hold the file for a moment; the hold
                    # looked for begins after that one has ended. Its start is taken before the reader begins, as a log
                    # at its limit is held at once, maybe before the reader's first statement has returned.
                    wait_for(lambda: not held_now(), timeout=60, what="the end of a hold before the reader")
                    before_hold = len(server.console_log())
                    reader = sqlite3.connect(ann, isolation_level=None, timeout=30)
                    reader.execute("BEGIN")
                    reader.execute("SELECT count(*) FROM notes").fetchall()
                    try:
                        wait_for(lambda: held in server.console_log()[before_hold:], timeout=15, what="the hold's line")
                        break
                    except AssertionError:
                        reader.execute("COMMIT")
                        reader.close()
                        reader = None
                        if time.monotonic() > deadline:
                            raise
                page = reader.execute("PRAGMA page_size").fetchone()[0]
                before_hold = server.console_log().index(held, before_hold)
                largest_log = 0
                for n in range(self.BOB_MESSAGES):
                    subject = "bob-%d" % n
                    send(server.port, "s@x.test", ["bob@acme.test"], message("s@x.test", ["bob@acme.test"], subject))
                    wait_for(lambda: with_subject(server.documents("mail/bstone.nsf"), subject), timeout=30,
                             what=subject + " during the hold")
                    largest_log = max(largest_log, os.stat(ann + "-wal").st_size)
                self.assertNotIn("mail/alee.nsf is free again", server.console_log()[before_hold:],
                                 "the hold ended early")
                # The log stopped growing at its limit, and the pages of the store that reached it.
                self.assertLessEqual(largest_log, (4 * self.LOG_PAGES + 32) * page)
            finally:
                senders.stop()
                if reader is not None:
                    reader.execute("COMMIT")
                    reader.close()
            free = re.compile(r"Router: mail file mail/alee\.nsf is free again after \d+\.\d s; \d+ notes held for "
                              r"it go on\n")
            wait_for(lambda: free.search(server.console_log()[before_hold:]), timeout=60, what="the hold's end")
            wait_for(lambda: not server.documents("mail.box"), timeout=120, what="mail.box emptied")

            delivered = [rfc822(n["Subject"][0][1])[2] for n in server.documents("mail/alee.nsf")]
            self.assertEqual(len(delivered), len(set(delivered)), "a message was delivered twice")
            self.assertEqual(sorted(set(senders.acknowledged()) - set(delivered)), [])
            self.assertEqual(len(with_subject(server.documents("mail/bstone.nsf"), "bob-0")), 1)
            log = server.console_log()[before_hold:]  # before the reader came, a checkpoint could hold it briefly
            # The hold is said once for the file, not for each note held, up to the line that ends it.
            ours = log[:free.search(log).end()]
            self.assertEqual(ours.count(held), 1, ours[-3000:])
            # Every hold ends with its line. While the thousands of notes held go on, the file may be held once more,
            # briefly, for either cause.
            self.assertEqual(len(free.findall(log)), log.count("Router: mail file mail/alee.nsf is held: "), log[-3000:])
            self.assertNotIn("failed:", log)
            self.assertNotIn("deferred:", log)
        finally:
            server.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["FullDisk"] and not private_mounts():
        code = run_with_private_mounts([sys.executable] + sys.argv)
        if code is not None:
            sys.exit(code)
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)

"""rvsmtp_e2e.py - the SMTP extension inside the server stand-in, driven by a real SMTP client.

A temporary installation runs only the SMTP task (so accepted notes stay in mail.box to be examined), loads rvsmtp
through EXTMGR_ADDINS, and holds a RURizi.zor with an active configuration and sender-filter documents. RV_BUILD_DIR
and RV_SOURCE_DIR name the build and the sources.
"""
import json
import os
import glob
import smtplib
import struct
import sys
import threading
import unittest

from installation import Installation, closed_on_failure, product_log, rfc822, wait_for
from road import GTUBE

TYPE_NUMBER = 0x0300


def configuration(log_level="3"):
    filters = [("Spammer@Evil.test", 1, 1), ("junk.test", 2, 1), ("friend@any.test", 1, 2)]
    notes = [{"class": "document", "items": {
        "Form": "rvconfiguration", "ActiveConfiguration": "Yes", "ConfigurationName": "Test", "LogLevel": log_level,
        "SpamProbabilityThreshold": "2", "Languages": ["German"], "LanguageFilterHandling": "M"}}]
    for key, kind, colour in filters:
        notes.append({"class": "document", "items": {
            "Form": "rvsenderfilter", "original_input": key, "filter_email_or_domain": kind,
            "filter_black_or_white": colour, ("filter_email" if kind == 1 else "filter_domain"): key}})
    return {"title": "Ravelin Configuration", "notes": notes}


def make_server(log_level="3", tasks="SMTP", extensions="rvsmtp.dll"):
    server = Installation(tasks=tasks, extensions=extensions,
                          ini={"rvl_community_account": "4711", "rvl_community_password": "secret"})
    with closed_on_failure(server):
        description = os.path.join(server.root, "configuration.json")
        with open(description, "w") as f:
            json.dump(configuration(log_level), f)
        server._run([server.nsfctl, "build", os.path.join(server.data, "RURizi.zor"), description])
    return server


def message(sender, subject, body):
    return ("From: %s\r\nTo: Ann Lee <ann@acme.test>\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n" % (sender, subject, body))


def send(port, sender, subject, body):
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
        client.sendmail("relay@x.test", ["ann@acme.test"], message(sender, subject, body).encode())


def by_subject(server, subject):
    for note in server.documents("mail.box"):
        if any(rfc822(v)[2] == subject for _, v in note.get("Subject", [])):
            return note
    return None


def text(note, name):
    return note[name][0][1].decode() if name in note else None


def number(note, name):
    if name not in note:
        return None
    item_type, value = note[name][0]
    assert item_type == TYPE_NUMBER, item_type
    return struct.unpack("<d", value[:8])[0]


def log_text(server):
    return product_log(server.data, "rvsmtp")


class Verdicts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = make_server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_each_kind_of_message(self):
        # subject: (sender, body, RavelinSPAM, probability, language, caught in the sender filter, scanned)
        cases = {
            "gtube": ("bob@example.org", GTUBE, "Yes", 100, None, None, "Yes"),
            "clean": ("bob@example.org", "See you at the meeting tomorrow.", None, 0, None, None, "Yes"),
            "german": ("bob@example.org", "Das ist nicht der Plan und die Sache mit ihr ist ein Problem.",
                       None, None, 1031, None, "Yes"),
            "black address": ("SPAMMER@evil.TEST", GTUBE, None, None, None, "Yes", "Yes"),
            "black domain": ("Someone <x@JUNK.test>", "hello", None, None, None, "Yes", "Yes"),
            "white": ("Friend@Any.Test", GTUBE, None, None, None, None, None),
        }
        for subject, (sender, body, _, _, _, _, _) in cases.items():
            send(self.server.port, sender, subject, body)
        for subject, (sender, _, spam, probability, language, caught, scanned) in cases.items():
            note = wait_for(lambda: by_subject(self.server, subject), what=subject)
            self.assertEqual(text(note, "RavelinTo"), "ann@acme.test", subject)
            self.assertEqual(text(note, "RavelinScanned"), scanned, subject)
            self.assertEqual(text(note, "RavelinSPAM"), spam, subject)
            self.assertEqual(number(note, "RavelinSPAMProbabilty"), probability, subject)
            self.assertEqual(number(note, "RavelinLanguage"), language, subject)
            self.assertEqual(text(note, "RavelinCaughtInSenderfilter"), caught, subject)
        self.assertEqual(text(by_subject(self.server, "gtube"), "RavelinProcessed"), "Yes")
        self.assertEqual(text(by_subject(self.server, "german"), "RavelinMove"), "Yes")
        self.assertIn("Scan-result: SPAM-probability(100)", log_text(self.server))

    def test_eight_clients_at_once(self):
        clients, each = 8, 12
        errors = []

        def client(n):
            try:
                for i in range(each):
                    send(self.server.port, "bob@example.org", "load-%d-%d" % (n, i),
                         GTUBE if (n + i) % 2 == 0 else "See you at the meeting.")
            except Exception as error:  # noqa: BLE001 - reported below
                errors.append(error)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for n in range(clients):
            for i in range(each):
                note = wait_for(lambda: by_subject(self.server, "load-%d-%d" % (n, i)), what="load message")
                self.assertEqual(text(note, "RavelinScanned"), "Yes")
                self.assertEqual(text(note, "RavelinSPAM"), "Yes" if (n + i) % 2 == 0 else None)


class Tasks(unittest.TestCase):
    def test_only_the_smtp_task_works_and_the_server_stops_cleanly(self):
        server = make_server(tasks="Router,SMTP")
        try:
            server.start()
            send(server.port, "bob@example.org", "routed", GTUBE)
            wait_for(lambda: "by hook" in server.console_log() or "delivered" in server.console_log(),
                     what="router line")
            # One log, the SMTP task's: the router task loaded the library too and returned at once.
            logs = glob.glob(os.path.join(server.data, "Ravelin", "Ravelin-rvsmtp-*.log"))
            self.assertEqual(len(logs), 1)
            self.assertIn("Trying to register nsmtp.exe", log_text(server))
            self.assertEqual(server.stop(), 0)
            console = server.console_log()
            self.assertNotIn("signal", console.lower())
            self.assertIn("Calling EMDeregister with EM_SMTPMESSAGEACCEPT - Before.", log_text(server))
        finally:
            server.close()

    def test_debug_level_keeps_a_private_copy(self):
        server = make_server(log_level="4")
        try:
            server.start()
            send(server.port, "bob@example.org", "debug", GTUBE)
            wait_for(lambda: by_subject(server, "debug"), what="debug message")
            copy = os.path.join(server.data, "Ravelin", "RV-last-scanned.eml")
            self.assertEqual(os.stat(copy).st_mode & 0o777, 0o600)
            with open(copy, errors="replace") as f:
                self.assertIn(GTUBE, f.read())
            self.assertIn("SCANNING ENGINE TRACE", log_text(server))
        finally:
            server.close()


if __name__ == "__main__":
    group = sys.argv.pop(1) if len(sys.argv) > 1 else None
    unittest.main(defaultTest=group)

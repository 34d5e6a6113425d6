#!/usr/bin/env python3
"""road_throughput.py - end-to-end messages per second of the server stand-in, alone and with both libraries.

In one run, two temporary installations with the router and the SMTP task: the first with neither library, the
second loading rvsmtp (EXTMGR_ADDINS) and rvrouter (NSF_HOOKS) over a configuration database with spam handling "M",
log level 2 and a profile document for the recipient, whose spam filter is on, among USERS profile documents in all.
CLIENTS threads send MESSAGES messages each (about 10 KB, every fourth one the GTUBE text; with CORPUS "small", small
multipart messages of 1-4 KB in four shapes, every fourth one the GTUBE text) over one connection apiece. Reported: the rate at which every reply came in (accepted) and the rate at which every message was stored in
the mail file and mail.box was empty (end to end), then the ratio of the end-to-end rates.

Usage: RV_BUILD_DIR=build/release RV_SOURCE_DIR=. road_throughput.py [CLIENTS] [MESSAGES] [USERS] [CORPUS], with
PYTHONPATH=tests/support:router/tests for the shared test helpers.
"""
import os
import sqlite3
import sys
import time

from installation import Installation, wait_for
from rvrouter_e2e import ANN, GTUBE, make_server
from smtp_load import send_all


def stored(server, database):
    """The number of documents in a database, without reading them."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(server.data, database), uri=True, timeout=10)
    try:
        return db.execute("SELECT count(*) FROM notes WHERE note_class = 1 AND profile_name IS NULL").fetchone()[0]
    finally:
        db.close()


def small_corpus():
    """Small multipart messages as mail usually comes: text and HTML alternatives, a short reply with a quoted
    part, a notice with a small attachment, a related HTML message with an inline image."""
    head = ("From: Bob Sender <b@x.test>\r\nTo: %s\r\nSubject: %%s\r\nMessage-ID: <%%s@x.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/%%s; boundary=\"b1\"\r\n\r\n" % ANN[0])

    def part(kind, text, extra=""):
        return "--b1\r\nContent-Type: %s; charset=utf-8\r\n%s\r\n%s\r\n" % (kind, extra, text)

    line = "See you at the meeting on Friday, figures attached.\r\n"
    return [
        head % ("Meeting", "a", "alternative") + part("text/plain", line * 12) +
        part("text/html", "<p>" + line * 12 + "</p>") + "--b1--\r\n",
        head % ("Re: Meeting", "b", "mixed") + part("text/plain", "Fine by me.\r\n> " + line * 6) + "--b1--\r\n",
        head % ("Notice", "c", "mixed") + part("text/plain", line * 4) +
        part("application/pdf", "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+Pgpl\r\n" * 40,
             "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"n.pdf\"\r\n") +
        "--b1--\r\n",
        head % ("News", "d", "related") + part("text/html", "<p>" + line * 20 + "</p><img src=\"cid:i\">") +
        part("image/png", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n" * 8,
             "Content-Transfer-Encoding: base64\r\nContent-ID: <i>\r\n") + "--b1--\r\n",
    ]


def run(server, clients, per_client, corpus):
    if corpus == "small":
        messages = small_corpus()
    else:
        messages = [("From: b@x.test\r\nTo: %s\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: text/plain\r\n\r\n" % ANN[0] + "See you at the meeting on Friday, figures attached.\r\n" * 200)]
    spam = messages[0].replace("Friday", GTUBE, 1)
    total = clients * per_client
    before = stored(server, ANN[1])
    start, accepted, failures = send_all(server.port, clients, per_client, "b@x.test", ANN[0],
                                         lambda i: spam if i % 4 == 0 else messages[i % len(messages)])
    wait_for(lambda: stored(server, ANN[1]) - before >= total and stored(server, "mail.box") == 0,
             timeout=1800, what="every message stored")
    delivered = time.monotonic() - start
    return accepted, delivered, failures


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    per_client = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    users = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    corpus = sys.argv[4] if len(sys.argv) > 4 else "large"
    total = clients * per_client
    rates = {}
    for label, make in (("server alone", lambda: Installation(tasks="Router,SMTP").start()),
                        ("with rvsmtp and rvrouter",
                         lambda: make_server("M", log_level="2", other_users=max(0, users - 2)))):
        server = make()
        try:
            accepted, delivered, failures = run(server, clients, per_client, corpus)
            rates[label] = total / delivered
            print("%s: %d clients, %d messages, %d failures; accepted %.1f s (%.0f messages/s); "
                  "end to end %.1f s (%.0f messages/s)"
                  % (label, clients, total, failures, accepted, total / accepted, delivered, total / delivered))
            server.stop()
        finally:
            server.close()
    print("end-to-end rate with both libraries / server alone: %.2f"
          % (rates["with rvsmtp and rvrouter"] / rates["server alone"]))


if __name__ == "__main__":
    main()

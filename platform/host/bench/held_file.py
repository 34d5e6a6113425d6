#!/usr/bin/env python3
"""held_file.py - one held mail file and the others: Bob's mail while a reader holds Ann's mail file.

Runs the server stand-in with both libraries (rvsmtp and rvrouter over a configuration with user profiles, as
tests/support/product_server.py sets it up), CLIENTS SMTP clients sending to Ann without pause, and a message for Bob
alone every BOB_EVERY seconds for HOLD seconds. With "hold" a plain SQLite read transaction holds Ann's mail file all
that while, as a backup or a long search would; with "free" nothing holds it, the run to compare with. Printed: Bob's
messages sent and arrived during those seconds, his messages per second, the median and the longest time from sending
to arrival, Ann's largest write-ahead log, the router's lines about held mail files, and, after the release, whether
every message the server took is in its mail file exactly once with mail.box empty (exit code 1 if not).

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support held_file.py hold|free [HOLD] [BOB_EVERY] [CLIENTS]
(defaults 40 seconds, 2 seconds, 8 clients).
"""
import collections
import os
import smtplib
import sqlite3
import statistics
import sys
import threading
import time

from installation import Senders, rfc822, wait_for
from product_server import ANN, BOB, make_server
from road import message_ids, stored

# Ann's mail file holds this many messages before the hold begins, so the run starts with a working router.
WARM_UP = 100
SAMPLE_SECONDS = 0.05
# Seconds the messages may take to arrive after the release.
DRAIN_TIMEOUT = 1800
MIB = 1 << 20


def subjects(server, database):
    """The Subject of every document of a database, a document's more than once when it is there more than once."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(server.data, database), uri=True, timeout=10)
    try:
        rows = db.execute("SELECT i.value FROM notes n JOIN items i USING (note_id) WHERE n.note_class = 1 "
                          "AND n.profile_name IS NULL AND i.name_key = 'subject'").fetchall()
    finally:
        db.close()
    return [rfc822(bytes(value))[2].strip() for (value,) in rows]


class Watch:
    """On a thread of its own: when each of Bob's messages first arrived, and the largest size of Ann's log."""

    def __init__(self, server):
        self.server = server
        self.arrived = {}  # Message-ID -> time.monotonic()
        self.largest_log = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        log = os.path.join(self.server.data, ANN[1] + "-wal")
        while not self.stopping.is_set():
            now = time.monotonic()
            for message_id in message_ids(self.server, BOB[1]):
                self.arrived.setdefault(message_id, now)
            try:
                self.largest_log = max(self.largest_log, os.stat(log).st_size)
            except OSError:
                pass
            self.stopping.wait(SAMPLE_SECONDS)

    def stop(self):
        self.stopping.set()
        self.thread.join()


def send_bob(server, message_id):
    text = ("From: s@x.test\r\nTo: <%s>\r\nSubject: for Bob\r\nMessage-ID: <%s>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\nOnly for Bob.\r\n" % (BOB[0], message_id))
    with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as client:
        client.sendmail("relay@x.test", [BOB[0]], text.encode())


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("hold", "free"):
        sys.exit(__doc__.split("Usage: ", 1)[1])
    held = sys.argv[1] == "hold"
    hold = float(sys.argv[2]) if len(sys.argv) > 2 else 40.0
    every = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    server = make_server("M", log_level="2")
    try:
        senders = Senders(lambda: server.port, [ANN[0]], clients=clients, prefix="ann")
        reader = None
        watch = None
        try:
            wait_for(lambda: stored(server, ANN[1]) >= WARM_UP, timeout=120, what="Ann's first messages")
            console_before = len(server.console_log())
            if held:
                reader = sqlite3.connect(os.path.join(server.data, ANN[1]), isolation_level=None, timeout=30)
                reader.execute("BEGIN")
                reader.execute("SELECT count(*) FROM notes").fetchall()
            watch = Watch(server)
            start = time.monotonic()
            sent = {}  # Message-ID -> time.monotonic() of its 250
            n = 0
            while start + n * every < start + hold:
                pause = start + n * every - time.monotonic()
                if pause > 0:
                    time.sleep(pause)  # the pace of Bob's sender, not a wait for an event
                message_id = "bob-%d@x.test" % n
                send_bob(server, message_id)
                sent[message_id] = time.monotonic()
                n += 1
            remaining = start + hold - time.monotonic()
            if remaining > 0:
                time.sleep(remaining)
            released = time.monotonic()
        finally:
            if reader is not None:
                reader.execute("COMMIT")
                reader.close()
            senders.stop()
        wait_for(lambda: set(sent) <= set(watch.arrived), timeout=DRAIN_TIMEOUT, what="Bob's messages")
        watch.stop()
        wait_for(lambda: stored(server, "mail.box") == 0, timeout=DRAIN_TIMEOUT, what="mail.box emptied")

        during = [m for m in sent if watch.arrived[m] <= released]
        delays = sorted(watch.arrived[m] - sent[m] for m in sent)
        ann = collections.Counter(subjects(server, ANN[1]))
        bob = collections.Counter(message_ids(server, BOB[1]))
        acknowledged = senders.acknowledged()
        exactly_once = (all(ann[s] == 1 for s in acknowledged) and sum(ann.values()) == len(acknowledged)
                        and bob == collections.Counter(list(sent)))
        drained = stored(server, "mail.box") == 0
        print("%s (%s): %d clients to Ann, a message for Bob every %.1f s for %.0f s"
              % ("Ann's mail file held by a reader" if held else "nothing held",
                 os.path.abspath(os.environ.get("RV_BUILD_DIR", "build/release")), clients, every, hold))
        print("  Bob: %d sent, %d arrived during those %.0f s (%.2f messages/s); from sending to arrival median "
              "%.2f s, longest %.2f s" % (len(sent), len(during), hold, len(during) / hold,
                                          statistics.median(delays), delays[-1]))
        print("  Ann: %d messages taken; largest write-ahead log %.1f MiB"
              % (len(acknowledged), watch.largest_log / MIB))
        for line in server.console_log()[console_before:].splitlines():
            if "Router: mail file " in line:
                print("  " + line)
        print("  every message stored exactly once: %s (Ann %d stored, %d distinct, %d taken; Bob %d stored, %d sent); "
              "mail.box empty: %s" % ("yes" if exactly_once else "NO", sum(ann.values()), len(ann), len(acknowledged),
                                      sum(bob.values()), len(sent), "yes" if drained else "NO"))
        server.stop()
    finally:
        server.close()
    sys.exit(0 if exactly_once and drained else 1)


if __name__ == "__main__":
    main()

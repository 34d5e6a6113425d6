#!/usr/bin/env python3
"""held_file.py - one held mail file and the others: Bob's mail while a reader holds Ann's mail file, and after.

Runs the server stand-in with both libraries (rvsmtp and rvrouter over a configuration with user profiles, as
tests/support/product_server.py sets it up) and CLIENTS SMTP clients sending to Ann without pause. A plain SQLite read
transaction holds Ann's mail file as a backup or a long search would; once her write-ahead log is full, the router
holds her file and her messages wait in mail.box. Bob gets a message of his own every BOB_EVERY seconds throughout.
The modes:

  hold     the reader holds Ann's file for SECONDS; Bob's mail during the hold
  free     nothing holds it for SECONDS: the run to compare with
  release  the reader holds Ann's file until PARKED messages wait in mail.box, then lets go; Bob's mail during the
           SECONDS after the release, while the clients go on and the router drains Ann's backlog beside
  reload   as release, but once PARKED messages wait the router task is stopped and loaded again (`tell Router
           quit`, `load Router`) while the hold goes on; Bob's mail during the SECONDS after the reload, then as release
  flap     the reader holds Ann's file for 2-4 s and lets go for 1-2 s, again and again for SECONDS, with the
           write-ahead log's limit made small (NSTANDIN_LOG_PAGES=128): how often Ann's profile counted a message
           (stat_incoming) beside the messages she got; no Bob

Printed: for each phase Bob's messages sent and the median and longest time from sending to arrival; the messages
waiting in mail.box when the hold was let go and how long the router took to bring them down; the router's lines about
held mail files (a count of them for flap); and whether every message the server took is in its mail file exactly once
with mail.box empty, and for flap whether each was counted once. The exit code is 1 when a check fails.

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support held_file.py MODE [SECONDS] [PARKED] [BOB_EVERY] [CLIENTS]
(defaults: 40 seconds, 15000 parked, a message for Bob every 0.5 seconds, 8 clients).
"""
import collections
import os
import random
import re
import smtplib
import sqlite3
import statistics
import sys
import threading
import time

from installation import Senders, rfc822, wait_for
from product_server import ANN, BOB, counters, make_server
from road import message_ids, stored

MODES = ("hold", "free", "release", "reload", "flap")
# Ann's mail file holds this many messages before the reader comes, so the run starts with a working router.
WARM_UP = 100
SAMPLE_SECONDS = 0.05
# Seconds the messages may take to arrive after the release, and the parked messages to pile up.
DRAIN_TIMEOUT = 1800
PILE_UP_TIMEOUT = 900
# The first hold's line must come this soon after the reader began; a reader that came while every page of the log
# was back in the database file does not keep it from starting over, and is begun again.
HOLD_LINE_TIMEOUT = 15
FLAP_LOG_PAGES = "128"
# What "brought down" means for the backlog after the release: mail.box holds no more than this.
DRAINED_BELOW = 200
MIB = 1 << 20

HELD = re.compile(r"Router: mail file %s is held: " % re.escape(ANN[1]))
FREE = re.compile(r"Router: mail file %s is free again " % re.escape(ANN[1]))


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
    """On a thread of its own: when each of Bob's messages first arrived, the size of mail.box over time and the
    largest size of Ann's log."""

    def __init__(self, server):
        self.server = server
        self.arrived = {}  # Message-ID -> time.monotonic()
        self.mailbox = []  # (time.monotonic(), documents in mail.box)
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
            self.mailbox.append((now, stored(self.server, "mail.box")))
            try:
                self.largest_log = max(self.largest_log, os.stat(log).st_size)
            except OSError:
                pass
            self.stopping.wait(SAMPLE_SECONDS)

    def waiting(self):
        return self.mailbox[-1][1] if self.mailbox else 0

    def brought_down(self, since):
        """Seconds from since until mail.box first held no more than DRAINED_BELOW documents; None if it never did."""
        for moment, count in self.mailbox:
            if moment >= since and count <= DRAINED_BELOW:
                return moment - since
        return None

    def stop(self):
        self.stopping.set()
        self.thread.join()


class Bob:
    """On a thread of its own: a message for Bob alone every `every` seconds, with the moment of its 250."""

    def __init__(self, server, every):
        self.server, self.every = server, every
        self.sent = {}  # Message-ID -> time.monotonic()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        start = time.monotonic()
        n = 0
        while not self.stopping.wait(max(0.0, start + n * self.every - time.monotonic())):  # Bob's pace
            message_id = "bob-%d@x.test" % n
            text = ("From: s@x.test\r\nTo: <%s>\r\nSubject: for Bob\r\nMessage-ID: <%s>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=us-ascii\r\n\r\nOnly for Bob.\r\n" % (BOB[0], message_id))
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as client:
                client.sendmail("relay@x.test", [BOB[0]], text.encode())
            self.sent[message_id] = time.monotonic()
            n += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()


class Reader:
    """A read transaction on Ann's mail file."""

    def __init__(self, server):
        self.server = server
        self.db = None

    def begin(self):
        self.db = sqlite3.connect(os.path.join(self.server.data, ANN[1]), isolation_level=None, timeout=30)
        self.db.execute("BEGIN")
        self.db.execute("SELECT count(*) FROM notes").fetchall()

    def end(self):
        if self.db is not None:
            self.db.execute("COMMIT")
            self.db.close()
            self.db = None

    def hold(self):
        """Begins the reader until the router says it holds Ann's file; the line's offset in the console log."""
        deadline = time.monotonic() + 120
        while True:
            wait_for(lambda: not held_now(self.server), timeout=60, what="the end of a hold before the reader")
            before = len(self.server.console_log())
            self.begin()
            try:
                wait_for(lambda: HELD.search(self.server.console_log(), before), timeout=HOLD_LINE_TIMEOUT,
                         what="the hold's line")
                return before
            except AssertionError:
                self.end()
                if time.monotonic() > deadline:
                    raise


def held_now(server):
    said = re.findall(r"Router: mail file %s is (held|free again)" % re.escape(ANN[1]), server.console_log())
    return bool(said) and said[-1] == "held"


def delays(bob, watch, since, until):
    """Bob's messages sent between since and until: their count, and the median and longest time to arrival."""
    times = sorted(watch.arrived[m] - bob.sent[m] for m in bob.sent if since <= bob.sent[m] < until)
    if not times:
        return "no message"
    return "%d sent, from sending to arrival median %.2f s, longest %.2f s" % (len(times), statistics.median(times),
                                                                               times[-1])


def reload_router(server):
    """Stops the router task and loads it again; waits until the new one has started."""
    before = len(server.console_log())
    server.console("tell Router quit")
    wait_for(lambda: "Router: stopped" in server.console_log()[before:], timeout=120, what="the router stopped")
    answers = []

    def loaded():  # the server may not have seen the old task end yet: loaded once it has
        answers.append(server.console("load Router"))
        return answers[-1][1].startswith("Task Router started")
    try:
        wait_for(loaded, timeout=120, what="the router loaded again")
    except AssertionError:
        raise AssertionError("the router could not be loaded again: %r" % (answers[-1:],))
    wait_for(lambda: "Router: started" in server.console_log()[before:], timeout=120, what="the new router")


def flap(server, seconds):
    """Holds Ann's file 2-4 s and lets go 1-2 s, again and again for the given seconds; the holds the router said."""
    reader = Reader(server)
    chance = random.Random()
    before = len(server.console_log())
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        reader.begin()
        time.sleep(chance.uniform(2, 4))  # the reader's pace, not a wait for an event
        reader.end()
        time.sleep(chance.uniform(1, 2))
    return len(HELD.findall(server.console_log()[before:]))


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in MODES:
        sys.exit(__doc__.split("Usage: ", 1)[1])
    mode = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 40.0
    parked = int(sys.argv[3]) if len(sys.argv) > 3 else 15000
    every = float(sys.argv[4]) if len(sys.argv) > 4 else 0.5
    clients = int(sys.argv[5]) if len(sys.argv) > 5 else 8
    server = make_server("M", log_level="2", start=False)
    if mode == "flap":
        server.env["NSTANDIN_LOG_PAGES"] = FLAP_LOG_PAGES
    server.start()
    phases = []  # (name, since, until)
    waiting_at_release = None
    released = None
    holds = 0
    try:
        senders = Senders(lambda: server.port, [ANN[0]], clients=clients, prefix="ann")
        reader = Reader(server)
        watch = bob = None
        try:
            wait_for(lambda: stored(server, ANN[1]) >= WARM_UP, timeout=120, what="Ann's first messages")
            console_before = len(server.console_log())
            watch = Watch(server)
            bob = Bob(server, every) if mode != "flap" else None
            start = time.monotonic()
            if mode == "flap":
                holds = flap(server, seconds)
            elif mode in ("hold", "free"):
                if mode == "hold":
                    reader.hold()
                time.sleep(seconds)  # the length of the run
                phases.append(("during the hold" if mode == "hold" else "nothing held", start, time.monotonic()))
            else:
                reader.hold()
                wait_for(lambda: watch.waiting() >= parked, timeout=PILE_UP_TIMEOUT, what="%d parked" % parked)
                phases.append(("during the hold", start, time.monotonic()))
                if mode == "reload":
                    reloaded = time.monotonic()
                    reload_router(server)
                    time.sleep(seconds)  # the length of the phase
                    phases.append(("after the reload, still held", reloaded, time.monotonic()))
                waiting_at_release = watch.waiting()
                reader.end()
                released = time.monotonic()
                time.sleep(seconds)
                phases.append(("after the release", released, time.monotonic()))
        except BaseException:
            if watch is not None:
                watch.stop()
            raise
        finally:
            reader.end()
            senders.stop()
            if bob is not None:
                bob.stop()
        if bob is not None:
            wait_for(lambda: set(bob.sent) <= set(watch.arrived), timeout=DRAIN_TIMEOUT, what="Bob's messages")
        wait_for(lambda: stored(server, "mail.box") == 0, timeout=DRAIN_TIMEOUT, what="mail.box emptied")
        watch.stop()

        ann = collections.Counter(subjects(server, ANN[1]))
        bob_got = collections.Counter(message_ids(server, BOB[1]))
        acknowledged = senders.acknowledged()
        exactly_once = (all(ann[s] == 1 for s in acknowledged) and sum(ann.values()) == len(acknowledged)
                        and bob_got == collections.Counter(list(bob.sent) if bob is not None else []))
        drained = stored(server, "mail.box") == 0
        counted = counters(server, ANN[2]).get("stat_incoming", 0)
        counted_once = counted == sum(ann.values())
        print("%s (%s): %d clients to Ann%s" % (mode, os.path.abspath(os.environ.get("RV_BUILD_DIR", "build/release")),
                                               clients, "" if bob is None else
                                               ", a message for Bob every %.1f s" % every))
        for name, since, until in phases:
            print("  Bob %s (%.0f s): %s" % (name, until - since, delays(bob, watch, since, until)))
        if released is not None:
            down = watch.brought_down(released)
            print("  %d messages waited in mail.box at the release; at most %d again after %s"
                  % (waiting_at_release, DRAINED_BELOW, "never" if down is None else "%.1f s" % down))
        print("  Ann: %d messages taken; largest write-ahead log %.1f MiB" % (len(acknowledged),
                                                                            watch.largest_log / MIB))
        lines = [line for line in server.console_log()[console_before:].splitlines() if "Router: mail file " in line]
        if mode == "flap":
            print("  %d holds of Ann's file in %.0f s; Ann's stat_incoming %d beside %d messages stored: %s"
                  % (holds, seconds, counted, sum(ann.values()), "each counted once" if counted_once else
                     "%+d" % (counted - sum(ann.values()))))
        else:
            for line in lines[:6] + (["  ..."] if len(lines) > 8 else []) + lines[max(6, len(lines) - 2):]:
                print("  " + line)
        print("  every message stored exactly once: %s (Ann %d stored, %d distinct, %d taken; Bob %d stored, %d sent); "
              "mail.box empty: %s" % ("yes" if exactly_once else "NO", sum(ann.values()), len(ann), len(acknowledged),
                                      sum(bob_got.values()), len(bob.sent) if bob is not None else 0,
                                      "yes" if drained else "NO"))
        server.stop()
    finally:
        server.close()
    sys.exit(0 if exactly_once and drained and (counted_once or mode != "flap") else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""road_wal.py - the road, watched: each database's largest write-ahead log beside the messages per second.

Runs the road of tests/support/road.py (CLIENTS clients, MESSAGES small multipart messages in all, to one mail file)
against the server stand-in with the router and the SMTP task, either alone ("alone") or with both libraries ("both":
rvsmtp and rvrouter over a configuration database with USERS profile documents, as tests/support/product_server.py
sets it up). Meanwhile it samples the size of every *-wal file of the data directory and the count of the mail file.
Printed: each database's largest write-ahead log seen during the run; the messages per second end to end (every
message stored and mail.box empty); the rate of the first and of the last quarter of the messages stored; whether
every message sent was stored exactly once and mail.box is empty. The exit code is 1 when that check fails.

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support road_wal.py alone|both [CLIENTS] [MESSAGES] [USERS]
(defaults 8, 20000, 1000).
"""
import collections
import os
import sys
import threading
import time

from installation import Installation
from road import drive, message_ids, stored
from product_server import ANN, make_server

# How often the sizes of the logs are read, and after how many such reads the mail file is counted again.
SAMPLE_SECONDS = 0.05
SAMPLES_PER_COUNT = 5
MIB = 1 << 20


class Watch:
    """Samples the write-ahead logs of an installation and the count of its mail file on a thread of its own."""

    def __init__(self, server, mail_file):
        self.server, self.mail_file = server, mail_file
        self.largest = collections.defaultdict(int)  # database (relative to the data directory) -> bytes
        self.counts = []  # (time.monotonic(), documents stored)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _logs(self):
        for folder, folders, files in os.walk(self.server.data):
            folders[:] = [name for name in folders if not name.startswith(".")]
            for name in files:
                if name.endswith("-wal"):
                    path = os.path.join(folder, name)
                    try:
                        size = os.stat(path).st_size
                    except OSError:
                        continue
                    database = os.path.relpath(path, self.server.data)[:-len("-wal")]
                    self.largest[database] = max(self.largest[database], size)

    def _run(self):
        sample = 0
        while not self.stopping.is_set():
            self._logs()
            if sample % SAMPLES_PER_COUNT == 0:
                self.counts.append((time.monotonic(), stored(self.server, self.mail_file)))
            sample += 1
            self.stopping.wait(SAMPLE_SECONDS)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self._logs()
        self.counts.append((time.monotonic(), stored(self.server, self.mail_file)))

    def reached(self, documents):
        """The moment the mail file first held that many documents, between the two counts around it."""
        previous = None
        for moment, count in self.counts:
            if count >= documents:
                if previous is None or count == previous[1]:
                    return moment
                return previous[0] + (moment - previous[0]) * (documents - previous[1]) / (count - previous[1])
            previous = (moment, count)
        return None


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("alone", "both"):
        sys.exit(__doc__.split("Usage: ", 1)[1])
    configuration = sys.argv[1]
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    total = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    users = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    per_client = total // clients
    total = per_client * clients
    if configuration == "alone":
        server = Installation(tasks="Router,SMTP").start()
    else:
        server = make_server("M", log_level="2", other_users=max(0, users - 2))
    try:
        before = stored(server, ANN[1])
        watch = Watch(server, ANN[1])
        try:
            start, accepted, delivered, failures, sent = drive(server, ANN[1], ANN[0], clients, per_client, "small")
        finally:
            watch.stop()
        quarter = total / 4
        first = watch.reached(before + quarter)
        last = watch.reached(before + 3 * quarter)
        arrived = collections.Counter(message_ids(server, ANN[1]))
        exactly_once = failures == 0 and arrived == collections.Counter(sent)
        drained = stored(server, "mail.box") == 0
        print("%s (%s): %d clients, %d messages, %s%d failures"
              % ("server alone" if configuration == "alone" else "with rvsmtp and rvrouter", os.path.abspath(
                  os.environ.get("RV_BUILD_DIR", "build/release")), clients, total,
                 "" if configuration == "alone" else "%d users, " % users, failures))
        print("  accepted %.1f s (%.0f messages/s); end to end %.1f s, %.0f messages/s"
              % (accepted, total / accepted, delivered, total / delivered))
        print("  first quarter %.0f messages/s, last quarter %.0f messages/s"
              % (quarter / (first - start), quarter / (start + delivered - last)))
        print("  largest write-ahead log: " + ", ".join("%s %.1f MiB" % (name, size / MIB)
                                                       for name, size in sorted(watch.largest.items())))
        print("  every message stored exactly once: %s (%d stored, %d sent, %d distinct); mail.box empty: %s"
              % ("yes" if exactly_once else "NO", sum(arrived.values()), len(sent), len(arrived),
                 "yes" if drained else "NO"))
        server.stop()
    finally:
        server.close()
    sys.exit(0 if exactly_once and drained else 1)


if __name__ == "__main__":
    main()

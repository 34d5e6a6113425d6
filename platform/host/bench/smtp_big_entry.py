#!/usr/bin/env python3
"""smtp_big_entry.py - the listener's reply time with and without a Person whose FullName has 10,000 entries.

Sets up a temporary installation (no extension, no hook), starts nserver, and lets CLIENTS clients send MESSAGES
messages each to ann@acme.test, timing every transaction (MAIL to the 250 after DATA). Then a Person with a FullName
of 10,000 short entries is added to names.nsf while the server runs, and the same clients send again. Reports the
mean and the longest transaction of each round and the ratio of the means.

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support smtp_big_entry.py [CLIENTS] [MESSAGES]
"""
import os
import smtplib
import statistics
import subprocess
import sys
import threading
import time

from installation import Installation

ENTRIES = 10000
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def short_name(n):
    # Three characters at most, so that 10,000 entries fit in one item value.
    name = ""
    while True:
        name += DIGITS[n % 36]
        n //= 36
        if n == 0:
            return name


def round_of(port, clients, per_client):
    times = []
    lock = threading.Lock()
    body = "Subject: bench\r\nFrom: b@x.test\r\nTo: ann@acme.test\r\n\r\n" + "0123456789abcdef" * 64 + "\r\n"

    def client(n):
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as connection:
            connection.ehlo("bench%d" % n)
            for _ in range(per_client):
                start = time.monotonic()
                connection.sendmail("b@x.test", ["ann@acme.test"], body)
                with lock:
                    times.append(time.monotonic() - start)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return times


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    per_client = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    server = Installation().start()
    try:
        round_of(server.port, clients, 2)  # the address book read and cached
        without = round_of(server.port, clients, per_client)
        args = [server.nsfctl, "person", os.path.join(server.data, "names.nsf"), "--shortname", "big",
                "--mailfile", "mail/big"]
        for n in range(ENTRIES):
            args += ["--fullname", short_name(n)]
        start = time.monotonic()
        subprocess.run(args, check=True, capture_output=True, env=dict(os.environ, NSTANDIN_NOTESINI=""))
        print("person with %d FullName entries stored in %.2f s" % (ENTRIES, time.monotonic() - start))
        with_entry = round_of(server.port, clients, per_client)
        for what, times in (("without the entry", without), ("with the entry", with_entry)):
            print("%s: %d transactions, mean %.2f ms, longest %.2f ms"
                  % (what, len(times), 1000 * statistics.mean(times), 1000 * max(times)))
        print("ratio of the means: %.2f" % (statistics.mean(with_entry) / statistics.mean(without)))
        server.stop()
    finally:
        server.close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""rvsmtp_throughput.py - messages per second accepted by the server stand-in, with and without rvsmtp.

Two temporary installations running the SMTP task only: one without extension, one loading rvsmtp with a
configuration database (log level 2). CLIENTS threads send MESSAGES messages of about 10 KB each over one connection
apiece; the figure is the rate at which every reply came in.

Usage: RV_BUILD_DIR=build/release RV_SOURCE_DIR=. rvsmtp_throughput.py [CLIENTS] [MESSAGES], with
PYTHONPATH=tests/support:smtp/tests for the shared test helpers.
"""
import sys

from installation import Installation
from road import GTUBE
from rvsmtp_e2e import make_server
from smtp_load import send_all


def run(server, clients, per_client):
    body = ("From: b@x.test\r\nTo: ann@acme.test\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain\r\n\r\n" + "See you at the meeting on Friday, figures attached.\r\n" * 200)
    spam = body.replace("Friday", GTUBE, 1)
    _, seconds, failures = send_all(server.port, clients, per_client, "b@x.test", "ann@acme.test",
                                    lambda i: spam if i % 4 == 0 else body)
    return seconds, failures


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    per_client = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    total = clients * per_client
    for label, server in (("without rvsmtp", Installation(tasks="SMTP")),
                          ("with rvsmtp", make_server(log_level="2"))):
        try:
            server.start()
            elapsed, failures = run(server, clients, per_client)
            print("%s: %d clients, %d messages, %d failures, %.1f s, %.0f messages/s"
                  % (label, clients, total, failures, elapsed, total / elapsed))
            server.stop()
        finally:
            server.close()


if __name__ == "__main__":
    main()

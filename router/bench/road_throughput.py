#!/usr/bin/env python3
"""road_throughput.py - end-to-end messages per second of the server stand-in, alone and with both libraries.

In one run, two temporary installations with the router and the SMTP task: the first with neither library, the
second loading rvsmtp (EXTMGR_ADDINS) and rvrouter (NSF_HOOKS) over a configuration database with spam handling "M",
log level 2 and a profile document for the recipient, whose spam filter is on, among USERS profile documents in all.
CLIENTS threads send MESSAGES messages each (about 10 KB, every fourth one the GTUBE text; with CORPUS "small", small
multipart messages of 1-4 KB in four shapes, every fourth one the GTUBE text) over one connection apiece. Reported: the rate at which every reply came in (accepted) and the rate at which every message was stored in
the mail file and mail.box was empty (end to end), then the ratio of the end-to-end rates.

Usage: RV_BUILD_DIR=build/release RV_SOURCE_DIR=. road_throughput.py [CLIENTS] [MESSAGES] [USERS] [CORPUS], with
PYTHONPATH=tests/support for the shared test helpers.
"""
import sys

from installation import Installation
from road import drive
from product_server import ANN, make_server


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
            _, accepted, delivered, failures, _ = drive(server, ANN[1], ANN[0], clients, per_client, corpus)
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

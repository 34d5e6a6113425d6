#!/usr/bin/env python3
"""smtp_throughput.py - messages per second through the server stand-in with parallel SMTP clients.

Sets up a temporary installation (no extension, no hook), starts nserver, and lets CLIENTS threads send MESSAGES
messages each over one connection apiece. Reports the accepted rate (all 250 replies in) and the end-to-end rate
(every copy stored in the recipient's mail file and mail.box drained).

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support smtp_throughput.py [CLIENTS] [MESSAGES]
"""
import sys
import time

from installation import Installation, wait_for
from smtp_load import send_all


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    per_client = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    total = clients * per_client
    server = Installation().start()
    try:
        body = "Subject: bench\r\nFrom: b@x.test\r\nTo: ann@acme.test\r\n\r\n" + "0123456789abcdef" * 64 + "\r\n"
        start, accepted, failures = send_all(server.port, clients, per_client, "b@x.test", "ann@acme.test",
                                             lambda i: body)
        wait_for(lambda: len(server.documents("mail/alee.nsf")) >= total and not server.documents("mail.box"),
                 timeout=600, what="all messages delivered")
        delivered = time.monotonic() - start
        print("clients %d, messages %d, failures %d" % (clients, total, failures))
        print("accepted: %.1f s, %.0f messages/s" % (accepted, total / accepted))
        print("delivered end to end: %.1f s, %.0f messages/s" % (delivered, total / delivered))
        server.stop()
    finally:
        server.close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""smtp_received.py - the listener's reply to a message with many short Received headers, with rvsmtp and rvrouter.

Sets up a temporary installation whose server runs both libraries (product_server.make_server), sends one small
message as a warm-up, then one message with COUNT Received lines (default 100,000) to ann@acme.test, and times the
span from the end of DATA (the final dot sent) to the listener's reply. Prints that time, the reply and whether the
message reached Ann's mail file once, with mail.box empty.

Usage: RV_BUILD_DIR=build/release PYTHONPATH=tests/support smtp_received.py [COUNT]
"""
import smtplib
import sys
import time

from installation import wait_for
from product_server import ANN, make_server, send
from road import stored

REPLY_SECONDS = 3600  # the base build takes minutes
SUBJECT = "many received"


def message(count):
    lines = ["Received: from h%d.example by mx.example\r\n" % n for n in range(count)]
    return ("".join(lines) + "From: s@x.test\r\nTo: <%s>\r\nSubject: %s\r\n\r\nHello.\r\n" % (ANN[0], SUBJECT))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    server = make_server("M", log_level="2")
    try:
        send(server, ANN, "s@x.test", "warm-up", "Hello.")
        wait_for(lambda: stored(server, ANN[1]) == 1, timeout=60, what="the warm-up message delivered")
        text = message(count).encode()
        with smtplib.SMTP("127.0.0.1", server.port, timeout=REPLY_SECONDS) as client:
            client.ehlo("bench")
            client.mail("s@x.test")
            client.rcpt(ANN[0])
            code, _ = client.docmd("DATA")
            if code != 354:
                sys.exit("DATA answered %d" % code)
            client.send(text + b".\r\n")
            start = time.monotonic()
            code, reply = client.getreply()
            elapsed = time.monotonic() - start
        print("%d Received lines, %.1f MB: %d %s after %.2f s from the end of DATA"
              % (count, len(text) / 1e6, code, reply.decode(errors="replace"), elapsed))
        wait_for(lambda: stored(server, ANN[1]) >= 2 and stored(server, "mail.box") == 0, timeout=REPLY_SECONDS,
                 what="the message delivered")
        print("documents in Ann's mail file: %d (2 expected)" % stored(server, ANN[1]))
        server.stop()
    finally:
        server.close()


if __name__ == "__main__":
    main()

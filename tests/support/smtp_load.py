"""smtp_load.py - parallel SMTP clients for the throughput scripts.

send_all opens one connection per client, waits until every client has said EHLO, then lets each send its messages
one after the other. It answers the moment of that common start (time.monotonic), the seconds from it until the last
reply came in, and the number of messages refused.
"""
import smtplib
import threading
import time


def send_all(port, clients, per_client, sender, recipient, message_for):
    """message_for(i) gives the text of a client's i-th message."""
    barrier = threading.Barrier(clients + 1)
    failures = []

    def client(n):
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as connection:
            connection.ehlo("bench%d" % n)
            barrier.wait()
            for i in range(per_client):
                try:
                    connection.sendmail(sender, [recipient], message_for(i))
                except smtplib.SMTPException as error:
                    failures.append(error)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.monotonic()
    for thread in threads:
        thread.join()
    return start, time.monotonic() - start, len(failures)

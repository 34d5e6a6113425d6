"""road.py - the road of the throughput scripts: parallel SMTP clients sending to one mail file until all is stored.

messages() gives the road's messages: about 10 KB of text each, or with the corpus "small" small multipart messages of
1-4 KB in four shapes; every fourth one carries the GTUBE text, and each message its own Message-ID. drive() sends
them over one connection per client and waits until every message is stored in the mail file and mail.box is empty.
stored() counts a database's documents and message_ids() reads the Message-IDs of a mail file, both without the API.
"""
import itertools
import os
import sqlite3
import time

from installation import rfc822, wait_for
from smtp_load import send_all

GTUBE = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"
SENDER = "b@x.test"
# Seconds the delivery of a road may take after the last reply before the road is called stuck.
DELIVERY_TIMEOUT = 1800


def _read(server, database, sql):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(server.data, database), uri=True, timeout=10)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def stored(server, database):
    """The number of documents in a database, without reading them."""
    return _read(server, database,
                 "SELECT count(*) FROM notes WHERE note_class = 1 AND profile_name IS NULL")[0][0]


def message_ids(server, database):
    """The Message-ID of every document of a database that has one, a document's more than once when it is there more
    than once."""
    rows = _read(server, database,
                 "SELECT i.value FROM notes n JOIN items i USING (note_id) WHERE n.note_class = 1 "
                 "AND n.profile_name IS NULL AND i.name_key = 'message-id'")
    return [rfc822(bytes(value))[2].strip().strip("<>") for (value,) in rows]


def small_corpus(recipient):
    """Small multipart messages as mail usually comes: text and HTML alternatives, a short reply with a quoted
    part, a notice with a small attachment, a related HTML message with an inline image."""
    head = ("From: Bob Sender <%s>\r\nTo: %s\r\nSubject: %%s\r\nMessage-ID: <%%%%s>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/%%s; boundary=\"b1\"\r\n\r\n" % (SENDER, recipient))

    def part(kind, text, extra=""):
        return "--b1\r\nContent-Type: %s; charset=utf-8\r\n%s\r\n%s\r\n" % (kind, extra, text)

    line = "See you at the meeting on Friday, figures attached.\r\n"
    return [
        head % ("Meeting", "alternative") + part("text/plain", line * 12) +
        part("text/html", "<p>" + line * 12 + "</p>") + "--b1--\r\n",
        head % ("Re: Meeting", "mixed") + part("text/plain", "Fine by me.\r\n> " + line * 6) + "--b1--\r\n",
        head % ("Notice", "mixed") + part("text/plain", line * 4) +
        part("application/pdf", "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+Pgpl\r\n" * 40,
             "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"n.pdf\"\r\n") +
        "--b1--\r\n",
        head % ("News", "related") + part("text/html", "<p>" + line * 20 + "</p><img src=\"cid:i\">") +
        part("image/png", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n" * 8,
             "Content-Transfer-Encoding: base64\r\nContent-ID: <i>\r\n") + "--b1--\r\n",
    ]


def messages(recipient, corpus):
    """The road's message templates, each with one %s for its Message-ID, and the spam variant of the first."""
    if corpus == "small":
        texts = small_corpus(recipient)
    else:
        texts = [("From: %s\r\nTo: %s\r\nSubject: bench\r\nMessage-ID: <%%s>\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: text/plain\r\n\r\n" % (SENDER, recipient)) +
                 "See you at the meeting on Friday, figures attached.\r\n" * 200]
    return texts, texts[0].replace("Friday", GTUBE, 1)


def drive(server, mail_file, recipient, clients, per_client, corpus):
    """Sends the road to recipient and waits until mail_file holds every message and mail.box is empty. Answers the
    moment the clients started (time.monotonic), the seconds until every reply was in and until every message was
    stored, the number of messages refused, and the Message-IDs the server accepted."""
    texts, spam = messages(recipient, corpus)
    numbers = itertools.count()  # next() of a count is atomic: the clients share it
    sent = []

    def message_for(i):
        message_id = "road-%d@x.test" % next(numbers)
        sent.append(message_id)
        return (spam if i % 4 == 0 else texts[i % len(texts)]) % message_id

    total = clients * per_client
    before = stored(server, mail_file)
    start, accepted, failures = send_all(server.port, clients, per_client, SENDER, recipient, message_for)
    wait_for(lambda: stored(server, mail_file) - before >= total - failures and stored(server, "mail.box") == 0,
             timeout=DELIVERY_TIMEOUT, what="every message stored")
    return start, accepted, time.monotonic() - start, failures, sent

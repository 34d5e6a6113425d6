"""product_server.py - a temporary installation whose server runs the product's two libraries.

The router and the SMTP task run with rvsmtp (EXTMGR_ADDINS) and rvrouter (NSF_HOOKS) over a RURizi.zor that holds an
active configuration with the given spam handling and log level, and user profile documents for two of the mail files
(Ann's spam filter on, with a white-listed sender; Bob's off), as many more profile documents of users without a mail
file here as asked. ANN, BOB and CAROL are the installation's mail users (address, mail file, replica id); send()
sends one message by SMTP, counters() reads the counters of a user's profile note. Used by the end-to-end tests of the
mail-file hook and of the synchronisation, and by the road's throughput scripts.
"""
import json
import os
import re
import smtplib

from installation import Installation, closed_on_failure

ANN = ("ann@acme.test", "mail/alee.nsf", "000000010000002A")
BOB = ("bob@acme.test", "mail/bstone.nsf", "000000010000002B")
CAROL = ("cd@elsewhere.test", "mail/cdiaz.nsf", "000000010000002C")


def configuration(spam_handling, log_level="3", other_users=0):
    """other_users adds that many profile documents of users without a mail file here, as a large site has."""
    profile = {"Form": "rvProfile", "Server": "Mail1/Acme"}
    others = [{"class": "document", "items": dict(profile, REPLICAID="%08X%08X" % (0x51, n), NAME="User %d" % n,
                                                  FilterSetting="1", VirusScan="1")}
              for n in range(other_users)]
    return {"title": "Ravelin Configuration", "notes": [
        {"class": "document", "items": {
            "Form": "rvconfiguration", "ActiveConfiguration": "Yes", "ConfigurationName": "Test", "LogLevel": log_level,
            "SpamProbabilityThreshold": "2", "SpamHandling": spam_handling}},
        {"class": "document", "items": dict(profile, REPLICAID=ANN[2], NAME="Ann Lee", FilterSetting="1",
                                            VirusScan="1", whitelist_email=["friend@partner.test"])},
        {"class": "document", "items": dict(profile, REPLICAID=BOB[2], NAME="Bob Stone", FilterSetting="0",
                                            VirusScan="0")},
    ] + others}


def make_server(spam_handling, log_level="3", other_users=0, start=True):
    server = Installation(tasks="Router,SMTP", extensions="rvsmtp.dll", hooks="rvrouter",
                          ini={"rvl_community_account": "4711", "rvl_community_password": "secret"})
    with closed_on_failure(server):
        description = os.path.join(server.root, "configuration.json")
        with open(description, "w") as f:
            json.dump(configuration(spam_handling, log_level, other_users), f)
        server._run([server.nsfctl, "build", os.path.join(server.data, "RURizi.zor"), description])
        return server.start() if start else server


def send(server, recipient, sender, subject, body):
    text = ("From: %s\r\nTo: <%s>\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n" % (sender, recipient[0], subject, body))
    with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as client:
        client.sendmail("relay@x.test", [recipient[0]], text.encode())


def counters(server, replica_id):
    out = server._run([server.nsfctl, "dump", os.path.join(server.data, "RURizi.zor")])
    values, inside = {}, False
    for line in out.splitlines():
        if line.startswith("note "):
            inside = 'profile "rvprofile"' in line.lower() and '"%s"' % replica_id in line
        elif inside:
            match = re.match(r'\s+"(stat_\w+)" \S+ 0x[0-9A-F]+ (\S+)', line)
            if match:
                values[match.group(1)] = float(match.group(2))
    return values

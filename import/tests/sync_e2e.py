"""sync_e2e.py - the user synchronisation against a running server: no counter of the mail-file hook is lost.

A temporary installation runs the router and the SMTP task with rvsmtp and rvrouter (product_server.py sets it
up). While eight SMTP clients deliver 400 messages to one user, a second process runs the synchronisation again and
again (the sync_loop test program). Both write the user's profile note; afterwards it must hold every message, and
one last synchronisation must carry the count onto the user profile document. RV_BUILD_DIR and RV_SOURCE_DIR name
the build and the sources.
"""
import os
import re
import select
import struct
import subprocess
import threading
import unittest

SOURCE = os.environ.get("RV_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("RV_BUILD_DIR", os.path.join(SOURCE, "build", "release"))
from installation import wait_for
from product_server import ANN, counters, make_server, send

CLIENTS = 8
MESSAGES_PER_CLIENT = 50
SYNC_LOOP = os.path.join(BUILD, "tests", "sync_loop")


def sync_environment(server):
    env = dict(os.environ)
    env.pop("NSTANDIN_TASK", None)
    env["NSTANDIN_NOTESINI"] = os.path.join(server.prog, "notes.ini")
    return env


def read_line(process, timeout):
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    if not ready:
        raise AssertionError("no line from sync_loop within %d s" % timeout)
    return process.stdout.readline().decode(errors="replace")


def document_counter(server, replica_id, name):
    for note in server.documents("RURizi.zor"):
        if note.get("REPLICAID", [(0, b"")])[0][1].decode() == replica_id and name in note:
            return struct.unpack("<d", note[name][0][1])[0]
    return None


def delivered(server, address):
    return len(re.findall(r"Router: note 0x[0-9A-Fa-f]+ to %s .*delivered" % re.escape(address),
                          server.console_log()))


class LostUpdates(unittest.TestCase):
    def test_the_hook_and_the_synchronisation_lose_no_count(self):
        server = make_server("M")
        loop = None
        try:
            loop = subprocess.Popen([SYNC_LOOP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, env=sync_environment(server))
            # The loop is running before the first message and ends only after the last one was counted.
            self.assertEqual(read_line(loop, 120).strip(), "first run done")

            errors = []

            def client(number):
                try:
                    for index in range(MESSAGES_PER_CLIENT):
                        send(server, ANN, "c%d@example.org" % number, "clean %d" % index,
                             "See you at the meeting tomorrow.")
                except Exception as error:  # noqa: BLE001 - reported below, on the test's thread
                    errors.append(error)

            threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(errors, [])
            total = CLIENTS * MESSAGES_PER_CLIENT
            wait_for(lambda: delivered(server, ANN[0]) >= total, timeout=900, what="%d deliveries" % total)
            wait_for(lambda: not server.documents("mail.box"), timeout=120, what="mail.box emptied")

            loop.stdin.close()
            output = loop.stdout.read().decode(errors="replace")
            self.assertEqual(loop.wait(timeout=120), 0, output)
            runs = int(re.search(r"runs (\d+)", output).group(1))
            self.assertGreaterEqual(runs, 2, output)
            loop = None

            self.assertEqual(counters(server, ANN[2]), {"stat_incoming": total})
            once = subprocess.run([SYNC_LOOP, "--once"], capture_output=True, text=True, timeout=120,
                                  env=sync_environment(server))
            self.assertEqual(once.returncode, 0, once.stdout)
            self.assertIn("Profiles Synchronized: 2", once.stdout)
            self.assertEqual(document_counter(server, ANN[2], "stat_incoming"), total)
            self.assertEqual(server.stop(), 0)
        finally:
            if loop is not None:
                loop.kill()
                loop.wait()
            server.close()


if __name__ == "__main__":
    unittest.main()

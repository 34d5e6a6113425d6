"""rvkit_e2e.py - the engine stand-in in a running server: the line each task that loads the engine writes at its
start when notes.ini gives no community credentials.

Run by CTest with one test group as argument (Credentials); RV_BUILD_DIR names the build. The server runs the SMTP
task with rvsmtp, the router with rvrouter and nrvjobs, over a configuration with Ann's filter on.
"""
import os
import re
import sys
import unittest

from installation import product_log, rfc822, wait_for
from product_server import ANN, make_server, send

GTUBE = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"
UNSCANNED = "the scanning engine has no community credentials, every message passes unscanned: "
# The tasks that load the engine, as the console log names them and their programs.
LOADERS = ["[SMTP] nsmtp.exe: ", "[nrvjobs] nrvjobs: "]


class Credentials(unittest.TestCase):
    def test_each_task_that_loads_the_engine_says_once_why_messages_pass_unscanned(self):
        server = make_server("M", start=False)
        notes_ini = os.path.join(server.prog, "notes.ini")
        try:
            server.set_ini({"ServerTasks": "Router,SMTP,nrvjobs"})
            # (settings, setting removed, the causes the line names or None for no line)
            cases = [
                ({"rvl_community_password": ""}, "rvl_community_account",
                 "notes.ini has no rvl_community_account and rvl_community_password is empty"),
                ({"rvl_community_account": "0", "rvl_community_password": "secret"}, None,
                 "rvl_community_account is 0 or not a number"),
                ({"rvl_community_account": "4711"}, None, None),
            ]
            for sent, (settings, removed, causes) in enumerate(cases, 1):
                server.set_ini(settings)
                if removed:
                    server._run([server.nsfctl, "ini", notes_ini, "--remove", removed])
                start = len(server.console_log())
                server.start()
                # Both tasks have loaded the engine (nrvjobs logs it under its process id), and mail flows, scanned or
                # not.
                pid = wait_for(lambda: re.search(r"Task nrvjobs started \(pid (\d+)\)", server.console_log()[start:]),
                               what="nrvjobs' start").group(1)
                wait_for(lambda: re.search(r"\(%s:\d+\)\tRV Scheduler: Initialization complete\." % pid,
                                           product_log(server.data, "rvschd")), timeout=60, what="nrvjobs' engine")
                send(server, ANN, "bob@example.org", "case %d" % sent, GTUBE)
                wait_for(lambda: server.console_log().count("Router: note ") == sent, timeout=60, what="delivery")
                self.assertEqual(server.stop(), 0)  # every task's output is in the log once it has ended
                log = server.console_log()[start:]
                said = [line.split(" ", 2)[2] for line in log.splitlines() if UNSCANNED in line]  # after the time
                self.assertEqual(said, [loader + UNSCANNED + causes for loader in LOADERS] if causes else [], log)
                self.assertNotIn("secret", log)
                note = [n for n in server.documents(ANN[1]) if rfc822(n["Subject"][0][1])[2] == "case %d" % sent]
                self.assertEqual(len(note), 1)
                self.assertEqual(bool(note[0]["$folders"]), causes is None, "scanned and filed only with credentials")
        finally:
            server.close()


if __name__ == "__main__":
    group = sys.argv.pop(1) if len(sys.argv) > 1 else None
    unittest.main(defaultTest=group)

"""first_start.py - the product folder when a tool of another user than the server's runs before the server's first
start, and when the server's user may not write in it.

The installation of product_server.py runs rvsmtp and rvrouter (and nrvjobs, for its log export) over a configuration
with Ann's filter on. As the super-user the installation goes to a user of its own, who then runs the server: a health
report run by root before the first start leaves the product folder and its logs to that user, the server's tasks
start, the hook files spam and the log export takes the report. A product folder the server's user may not write in
(root's, or one without write permission where the test is not the super-user) is named once at the server's start,
in the line the guide quotes (guide.UNWRITABLE_FOLDER), with its owner and mode, and the mail passes unscanned.
RV_BUILD_DIR names the build; the argument names the test group.
"""
import glob
import os
import re
import stat
import subprocess
import sys
import unittest

import guide
from installation import text, wait_for
from product_server import ANN, make_server, send
from road import GTUBE

# The installation's own user and group where the test runs as the super-user (nobody, on most systems).
INSTALLATION_USER = 65534
SUPER_USER = 0
FOLDER_MODE = 0o750
SHUT_MODE = 0o550
REPORT_SECONDS = 120
EXPORT_SECONDS = 120
# A user as the server's line names it: "nobody (uid 65534)", or "uid 65534" for a user without a name.
USER = r"(?:\S+ \()?uid (\d+)\)?"


def owned_by_others(top, user):
    """The entries under top (top included) that do not belong to user and its group of the same number."""
    entries = [top]
    for root, folders, files in os.walk(top):
        entries += [os.path.join(root, name) for name in folders + files]
    return [path for path in entries if (os.lstat(path).st_uid, os.lstat(path).st_gid) != (user, user)]


def give(top, user):
    for root, folders, files in os.walk(top):
        for name in folders + files:
            os.lchown(os.path.join(root, name), user, user)
    os.lchown(top, user, user)


def unreachable_ancestor(path, user):
    """The first folder above path that user may not enter, or None."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        status = os.stat(folder)
        enter = stat.S_IXUSR if status.st_uid == user else stat.S_IXOTH
        if not status.st_mode & enter:
            return folder
        if folder == os.path.dirname(folder):
            return None
        folder = os.path.dirname(folder)


def unwritable_folder_lines(console, folder):
    """(owner uid, mode, user uid) of each line of the console log that names the folder as one the server's user may
    not write in, read with the guide's form of the line."""
    pattern = re.escape(guide.UNWRITABLE_FOLDER)
    for placeholder, part in (("<folder>", re.escape(folder)), ("<owner>", USER), ("<mode>", "(0[0-7]{3})"),
                              ("<user>", USER)):
        pattern = pattern.replace(re.escape(placeholder), part)
    return [(int(m.group(1)), m.group(2), int(m.group(3))) for m in re.finditer(pattern + "$", console, re.M)]


def routed_to_ann(server):
    return re.findall(r"Router: note 0x[0-9A-Fa-f]+ to %s \(%s\): (.*)" % (re.escape(ANN[0]), re.escape(ANN[1])),
                      server.console_log())


class ProductFolder(unittest.TestCase):
    def setUp(self):
        self.server = make_server("M", start=False)
        self.addCleanup(self.server.close)
        self.server.set_ini({"ServerTasks": "Router,SMTP,nrvjobs"})
        self.product = os.path.join(self.server.data, "Ravelin")

    def to_installation_user(self):
        """As the super-user: the installation goes to its own user, who must be able to reach it."""
        blocked = unreachable_ancestor(self.server.root, INSTALLATION_USER)
        if blocked:
            self.skipTest("the scratch folder lies in %s, which user %d may not enter" % (blocked, INSTALLATION_USER))
        give(self.server.root, INSTALLATION_USER)

    def test_a_health_report_by_root_before_the_first_start_locks_nobody_out(self):
        if os.geteuid() != SUPER_USER:
            self.skipTest("only the super-user can run a tool as another user than the installation's owner")
        server = self.server
        self.to_installation_user()
        done = subprocess.run([os.path.join(server.prog, "rvhealth"), server.prog], cwd=server.prog, env=server.env,
                              capture_output=True, text=True, timeout=REPORT_SECONDS)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        reports = glob.glob(os.path.join(self.product, "Ravelin-DIAGNOSTIC-*.log"))
        self.assertEqual(len(reports), 1, done.stdout)
        self.assertEqual(owned_by_others(server.data, INSTALLATION_USER), [])

        server.start(user=INSTALLATION_USER)
        send(server, ANN, "bob@example.org", "spam", GTUBE)
        wait_for(lambda: routed_to_ann(server), timeout=30, what="the router's line for Ann's message")
        self.assertEqual(routed_to_ann(server), ["filed by hook"])
        console = server.console_log()
        self.assertNotIn("could not be opened", console)
        self.assertEqual(unwritable_folder_lines(console, self.product), [])
        for program in ("rvsmtp", "rvrouter", "rvschd"):
            self.assertTrue(glob.glob(os.path.join(self.product, "Ravelin-%s-*.log" % program)), program)
        report = os.path.basename(reports[0])
        wait_for(lambda: any(text(note, "LogFile") == report for note in server.documents("RURizi.zor")),
                 timeout=EXPORT_SECONDS, what="the log export of the report")
        self.assertEqual(server.stop(), 0)

    def test_a_product_folder_the_server_may_not_write_in_is_named_at_start(self):
        server = self.server
        os.mkdir(self.product, FOLDER_MODE)
        if os.geteuid() == SUPER_USER:
            self.to_installation_user()
            os.lchown(self.product, SUPER_USER, SUPER_USER)
            owner, mode, user = SUPER_USER, FOLDER_MODE, INSTALLATION_USER
        else:
            os.chmod(self.product, SHUT_MODE)
            self.addCleanup(os.chmod, self.product, FOLDER_MODE)
            owner, mode, user = os.geteuid(), SHUT_MODE, os.geteuid()
        server.start(user=user if user != os.geteuid() else None)
        send(server, ANN, "bob@example.org", "spam", GTUBE)
        wait_for(lambda: routed_to_ann(server), timeout=30, what="the router's line for Ann's message")
        console = server.console_log()
        self.assertEqual(unwritable_folder_lines(console, self.product), [(owner, "%04o" % mode, user)], console)
        self.assertRegex(console, r"Ravelin rvsmtp will not start up\. The logfile\(%s/Ravelin-rvsmtp-\d{14}\.log\) "
                                  r"could not be opened\." % re.escape(self.product))
        # Taken and delivered unscanned: no verdict, nothing filed.
        self.assertEqual(routed_to_ann(server), ["delivered"])
        notes = server.documents(ANN[1])
        self.assertEqual(len(notes), 1)
        self.assertEqual([name for name in notes[0] if name.startswith("Ravelin")], [])
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    group = sys.argv.pop(1) if len(sys.argv) > 1 else None
    unittest.main(defaultTest=group)

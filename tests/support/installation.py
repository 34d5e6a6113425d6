"""installation.py - a temporary server installation for the end-to-end tests and throughput scripts.

Copies the program directory, sets up the data directory with nsfctl, adds Person documents and mail files,
starts nserver and talks to it through SMTP, the remote console and the database files. Everything lives in a
temporary folder that is removed at the end.

No process outlives its test: the server runs in its own process group and dies with the driver (parent-death
signal), its tasks die with it, close() kills whatever is left and waits until nothing of the installation runs, and
every server process carries SERVER_MARK in its environment, so a check after the suite finds any that escaped.
"""
import contextlib
import glob
import os
import shutil
import signal
import smtplib
import sqlite3
import struct
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("RV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "release"))
PROG = os.path.join(BUILD, "stage", "prog")
TEST_PROGRAMS = os.path.join(BUILD, "tests", "hostlibs")
SERVER = "Mail1/Acme"
# In the environment of every server started here, and so of its tasks: the installation's root folder.
SERVER_MARK = "RV_TEST_SERVER"
# rvremote's exit code when the server took the command.
REMOTE_SUCCESS = 1

# (nsfctl person arguments, mail file or None when the person's mail file is not created)
PEOPLE = [
    (["--fullname", "CN=Ann Lee/O=Acme", "--fullname", "Ann Lee", "--shortname", "alee",
      "--internet", "ann@acme.test", "--mailfile", "mail/alee"], "mail/alee.nsf"),
    (["--fullname", "Bob Stone", "--shortname", "bstone", "--internet", "bob@acme.test",
      "--mailfile", "mail/bstone"], "mail/bstone.nsf"),
    (["--fullname", "Carol Diaz", "--fullname", "carol.diaz", "--shortname", "cdiaz", "--internet", "cd@elsewhere.test",
      "--mailfile", "mail/cdiaz.nsf"], "mail/cdiaz.nsf"),
    (["--fullname", "Dave Gone", "--shortname", "dave", "--internet", "dave@acme.test",
      "--mailfile", "mail/dave"], None),
]


def wait_for(predicate, timeout=20.0, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Senders:
    """Clients that each send one message after another until stopped, every message with a subject of its own, and
    record each subject with the reply code: 250 when the server took it, another code when it refused, None when
    the dialogue broke off. port is asked before each message, so a restarted server is found; body gives the text
    of the message with a subject."""

    def __init__(self, port, recipients, clients=8, prefix="m", sender="s@x.test", body=lambda subject: "Hello."):
        self.port, self.recipients, self.prefix, self.sender, self.body = port, recipients, prefix, sender, body
        self.results = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._client, args=(n,)) for n in range(clients)]
        for thread in self.threads:
            thread.start()

    def _client(self, n):
        i = 0
        while not self.stopping.is_set():
            subject = "%s%d-%d" % (self.prefix, n, i)
            i += 1
            data = ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s\r\n"
                    % (self.sender, ", ".join(self.recipients), subject, self.body(subject)))
            try:
                with smtplib.SMTP("127.0.0.1", self.port(), timeout=30) as client:
                    client.sendmail(self.sender, self.recipients, data.encode())
                code = 250
            except smtplib.SMTPRecipientsRefused as refused:
                code = min(c for c, _ in refused.recipients.values())
            except smtplib.SMTPResponseException as refused:
                code = refused.smtp_code
            except (OSError, smtplib.SMTPException):
                code = None
            with self.lock:
                self.results.append((subject, code))
            if code != 250:
                time.sleep(0.05)  # the server is down or full: no busy loop

    def count(self, wanted):
        with self.lock:
            return sum(1 for _, code in self.results if wanted(code))

    def acknowledged(self):
        with self.lock:
            return [subject for subject, code in self.results if code == 250]

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


def processes(wanted, groups=()):
    """The pids of the running processes (zombies left out) whose environment, as a {name: value} dict, satisfies
    wanted, or that belong to one of the process groups given: a process that is ending shows its environment no
    longer while it may still hold its files, but it stays in its group until it is a zombie."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                state, _, group = f.read().rsplit(b")", 1)[1].split()[:3]
            if state in (b"Z", b"X"):
                continue
            if int(group) in groups:
                found.append(int(entry))
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        except (OSError, IndexError, ValueError):
            continue  # ended meanwhile, or not ours to read
        if wanted({k.decode(errors="replace"): v.decode(errors="replace") for k, v in environment.items()}):
            found.append(int(entry))
    return found


def set_notes_ini(prog, values):
    """Sets each variable in the program directory's notes.ini as an administrator does, with nsfctl ini: the first
    line of that name, in any case, is replaced in place; a new name is appended."""
    done = subprocess.run([os.path.join(prog, "nsfctl"), "ini", os.path.join(prog, "notes.ini")] +
                          ["%s=%s" % item for item in values.items()], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("nsfctl ini failed (%d): %s" % (done.returncode, done.stderr))


def product_log(data, program):
    """What the product's log files of one program ("rvsmtp", "rvrouter", "rvschd") in the data directory's product
    folder hold, one file after the other."""
    text = ""
    for path in sorted(glob.glob(os.path.join(data, "Ravelin", "Ravelin-%s-*.log" % program))):
        with open(path, errors="replace") as f:
            text += f.read()
    return text


def private_mounts():
    """True inside a mount namespace of our own (see run_with_private_mounts): a mount there is seen by this
    process and its children only."""
    return os.environ.get("RV_PRIVATE_MOUNTS") == "1"


def run_with_private_mounts(argv):
    """Runs argv in a new user and mount namespace, where it may mount file systems of its own; answers its exit
    code, or None when such namespaces cannot be made here."""
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run([unshare, "-rm", "true"], capture_output=True).returncode != 0:
        return None
    return subprocess.run([unshare, "-rm"] + argv, env=dict(os.environ, RV_PRIVATE_MOUNTS="1")).returncode


@contextlib.contextmanager
def closed_on_failure(server):
    """For the set-up steps after an installation was made: one that fails closes it (its folder removed)."""
    try:
        yield server
    except BaseException:
        server.close()
        raise


class Installation:
    def __init__(self, tasks="Router,SMTP", extensions="", hooks="", ini=None, env=None, data_size=None):
        """data_size (bytes, only with private_mounts()): the data directory is a file system of that size."""
        self._place(tempfile.mkdtemp(prefix="host-e2e-"))
        with closed_on_failure(self):
            self._set_up(tasks, extensions, hooks, ini, env, data_size)

    @classmethod
    def in_folder(cls, root, env):
        """The installation already set up in root (its prog and data folders), whose servers run with env."""
        server = cls.__new__(cls)
        server._place(root)
        server.env = env
        return server

    def _place(self, root):
        self.root = root
        self.prog = os.path.join(root, "prog")
        self.data = os.path.join(root, "data")
        self.testlog = os.path.join(root, "testlib.log")
        self.process = None
        self.groups = set()  # the process groups of the servers started, until nothing of them runs
        self.output = None
        self.mounted = False

    def _set_up(self, tasks, extensions, hooks, ini, env, data_size):
        if data_size:
            os.makedirs(self.data)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % data_size, "tmpfs", self.data], check=True)
            self.mounted = True
        shutil.copytree(PROG, self.prog, symlinks=True)
        for name in os.listdir(TEST_PROGRAMS):
            shutil.copy2(os.path.join(TEST_PROGRAMS, name), self.prog)
        setup = [self.nsfctl, "setup", "--prog", self.prog, "--data", self.data, "--server", SERVER]
        template = os.path.join(BUILD, "stage", "VOVaze002.ntf")
        if os.path.exists(template):
            setup += ["--template", template]
        self._run(setup)
        for index, (args, mail_file) in enumerate(PEOPLE):
            self._run([self.nsfctl, "person", os.path.join(self.data, "names.nsf")] + args)
            if mail_file:
                self._run([self.nsfctl, "create", os.path.join(self.data, mail_file),
                           "--replica", "00000001%08X" % (0x2A + index)])
        values = {"ServerTasks": tasks, "EXTMGR_ADDINS": extensions, "NSF_HOOKS": hooks,
                  "StandIn_RouterPollMs": "100"}
        values.update(ini or {})
        self.set_ini(values)
        self.env = dict(os.environ)
        self.env.pop("NSTANDIN_NOTESINI", None)
        self.env.pop("NSTANDIN_TASK", None)
        self.env["TESTLIB_LOG"] = self.testlog
        self.env.update(env or {})

    @property
    def nsfctl(self):
        return os.path.join(self.prog, "nsfctl")

    def _run(self, argv):
        done = subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ, NSTANDIN_NOTESINI=""))
        if done.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (" ".join(argv), done.returncode, done.stderr))
        return done.stdout

    def set_ini(self, values):
        set_notes_ini(self.prog, values)

    # --- the server -------------------------------------------------------------------------------------------
    def _file_identity(self, name):
        """The inode and modification time of a file of the server's folder .standin; None when it is missing."""
        try:
            st = os.stat(os.path.join(self.data, ".standin", name))
        except FileNotFoundError:
            return None
        return st.st_ino, st.st_mtime_ns

    def _fresh(self, name, before):
        identity = self._file_identity(name)
        return identity is not None and identity != before

    def start(self, wait_smtp=True, user=None):
        """user (a uid, for the super-user only): the server runs as that user, with the group of the same number."""
        # A server that was killed leaves its ready and smtp.port behind, and the new one replaces them: the wait is
        # for the files this server writes, not for their absence before it, so what the server does with old ones
        # stays its own.
        before = {name: self._file_identity(name) for name in ("ready", "smtp.port")}
        self.output = open(os.path.join(self.root, "nserver.out"), "ab")
        # The server dies with this thread of the driver, even when the driver is killed.
        guard = ["setpriv", "--pdeathsig", "KILL"] if shutil.which("setpriv") else []
        if user is not None:
            guard = ["setpriv", "--pdeathsig", "KILL", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
        self.process = subprocess.Popen(guard + [os.path.join(self.prog, "nserver")], cwd=self.prog,
                                        env=dict(self.env, **{SERVER_MARK: self.root}), stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)
        self.groups.add(self.process.pid)
        try:
            # A server that could not start ends at once; its output says why.
            wait_for(lambda: self._fresh("ready", before["ready"]) or self.process.poll() is not None,
                     what="nserver ready")
            if self.process.poll() is not None:
                raise AssertionError("nserver ended with %d: %s" % (self.process.returncode, self.printed()))
            if wait_smtp:
                self.port = int(wait_for(lambda: self._fresh("smtp.port", before["smtp.port"]) and self._port(),
                                         what="smtp.port"))
        except BaseException:
            self.kill()
            raise
        return self

    def _port(self):
        try:
            with open(os.path.join(self.data, ".standin", "smtp.port")) as f:
                return f.read().strip()
        except OSError:
            return None

    def console(self, command, server=SERVER):
        done = subprocess.run([os.path.join(self.prog, "testconsole"), server, command], cwd=self.prog,
                              capture_output=True, text=True, env=self.env, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def stop(self, how="quit"):
        """Stops the server in order and answers its exit code: "quit" sends the command with rvremote, the product's
        console command tool, as an administrator would; "term" sends SIGTERM. When rvremote fails or the server does
        not stop in time, the server is killed with everything it started and the failure raised."""
        if self.process is None:
            return None
        try:
            if how == "quit":
                done = subprocess.run([os.path.join(self.prog, "rvremote"), self.prog, SERVER, "quit"], cwd=self.prog,
                                      capture_output=True, text=True, env=self.env, timeout=60)
                if done.returncode != REMOTE_SUCCESS:
                    raise AssertionError("rvremote quit failed (%d): %s%s" % (done.returncode, done.stdout,
                                                                               done.stderr))
            else:
                self.process.send_signal(signal.SIGTERM)
            code = self.process.wait(timeout=60)
        except BaseException:
            self.kill()
            raise
        self.process = None
        self.output.close()
        return code

    def processes(self):
        """The running processes of this installation: the server, its tasks and whatever they started."""
        return processes(lambda environment: environment.get(SERVER_MARK) == self.root, self.groups)

    def kill(self):
        """Kills the server and every process of the installation at once; returns when none is left."""
        if self.process is not None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self.process = None
            self.output.close()

        def none_left():
            left = self.processes()
            for pid in left:  # a process that left the server's group
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            return not left
        wait_for(none_left, timeout=30, what="no process of the installation left")
        self.groups.clear()

    def close(self):
        """Kills what is left of the installation and removes its folder; raises when the folder stays."""
        try:
            self.kill()
        finally:
            try:
                if self.mounted:
                    wait_for(lambda: subprocess.run(["umount", self.data], capture_output=True).returncode == 0,
                             timeout=30, what="the data directory unmounted")
                    self.mounted = False
            finally:
                shutil.rmtree(self.root, ignore_errors=True)
        if os.path.exists(self.root):
            raise AssertionError("the installation's folder %s could not be removed" % self.root)

    # --- what the server left behind -----------------------------------------------------------------------------
    def console_log(self):
        try:
            with open(os.path.join(self.data, ".standin", "console.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def printed(self):
        """What the server has written on its standard output and error, over every start."""
        try:
            with open(os.path.join(self.root, "nserver.out"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def test_records(self):
        try:
            with open(self.testlog) as f:
                return [line.split(" ", 1) for line in f.read().splitlines()]
        except OSError:
            return []

    def documents(self, database):
        """Every stored document of a database: a list of {item name: [(type, value bytes), ...]}."""
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.data, database), uri=True, timeout=10)
        try:
            rows = db.execute("SELECT n.note_id, i.name, i.type, i.value FROM notes n JOIN items i USING (note_id) "
                              "WHERE n.note_class = 1 AND n.profile_name IS NULL ORDER BY n.note_id, i.ord").fetchall()
            folders = {}
            try:
                for folder, note in db.execute("SELECT folder_id, note_id FROM folder_docs"):
                    folders.setdefault(note, []).append(folder)
            except sqlite3.OperationalError:
                pass
        finally:
            db.close()
        notes = {}
        for note_id, name, item_type, value in rows:
            note = notes.setdefault(note_id, {"$id": note_id, "$folders": folders.get(note_id, [])})
            note.setdefault(name, []).append((item_type, bytes(value)))
        return list(notes.values())


def text(note, name):
    return note[name][0][1].decode() if name in note else None


def text_list(value):
    count = struct.unpack_from("<H", value, 0)[0]
    lengths = struct.unpack_from("<%dH" % count, value, 2)
    out, offset = [], 2 + 2 * count
    for length in lengths:
        out.append(value[offset:offset + length].decode())
        offset += length
    return out


def rfc822(value):
    """(name, delimiter, body) of an RFC 822 text item; asserts the descriptor's lengths add up."""
    version, zero, native, a, d, b = struct.unpack_from("<HIHHHH", value, 0)
    assert (version, zero, native) == (1, 0, 0), (version, zero, native)
    assert len(value) == 14 + a + d + b, (len(value), a, d, b)
    rest = value[14:]
    return rest[:a].decode(), rest[a:a + d].decode(), rest[a + d:].decode()

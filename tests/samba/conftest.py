# SPDX-License-Identifier: BSD-2-Clause
"""Harness of the Samba tests: smbd's nfs4acl_xattr module as a writer and
reader of "system.nfs4_acl_xdr" that owes nothing to this project.

The session mounts nfs4aclfs (as the end-to-end tests do, whose helpers
it loads) and starts smbd over it, sharing the mount as [share].  smbd
listens on 127.0.0.1:445 in a network namespace that this process makes
for itself, so that it never meets the smbd of the packages' own service
or of another run; it runs in its own process group with every directory
it writes under the session's scratch folder, and is killed whole on every
way out.  Clients log in as root from a passdb in the scratch folder, so
no local user is made; smbd reads the real passwd (under nss_wrapper only
the commands run), and shows other uids and gids as S-1-22-1-UID and
S-1-22-2-GID.
"""

import atexit
import ctypes
import fcntl
import glob
import importlib.util
import itertools
import json
import os
import re
import secrets
import signal
import socket
import struct
import subprocess
import time

import pytest

_E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e",
                    "conftest.py")
_spec = importlib.util.spec_from_file_location("v4acl_e2e_harness", _E2E)
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)

SHARE = "//127.0.0.1/share"
SAMBA_PROGRAMS = ("smbd", "smbpasswd", "smbcacls", "smbclient")
VFS_MODULE = "/usr/lib/*/samba/vfs/nfs4acl_xattr.so"


def pytest_configure(config):
    e2e.pytest_configure(config)
    missing = [p for p in SAMBA_PROGRAMS
               if not any(os.access(os.path.join(d, p), os.X_OK)
                          for d in ("/usr/sbin", "/usr/bin"))]
    if missing or not glob.glob(VFS_MODULE):
        raise pytest.UsageError(
            "the Samba tests need samba, smbclient and samba-vfs-modules "
            "(tools/test installs them); missing: "
            + " ".join(missing or [VFS_MODULE]))


# --- a loopback of our own -------------------------------------------------

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def _private_loopback():
    """Moves this process, and so every child it starts from now on, into
    a new network namespace, and brings its loopback up."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        pytest.fail(f"unshare(CLONE_NEWNET) failed: {os.strerror(err)}; the Samba "
                    "tests run smbd in a network namespace of their own", pytrace=False)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, req))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


# --- smbd -------------------------------------------------------------------

def _config(base, share_path):
    dirs = {}
    for name in ("private", "state", "lock", "cache", "pid", "ncalrpc", "log"):
        dirs[name] = base / name
        dirs[name].mkdir()
    return f"""[global]
netbios name = V4ACLTEST
workgroup = V4ACL
server role = standalone server
interfaces = lo
bind interfaces only = yes
disable netbios = yes
smb ports = 445
private dir = {dirs['private']}
state directory = {dirs['state']}
lock directory = {dirs['lock']}
cache directory = {dirs['cache']}
pid directory = {dirs['pid']}
ncalrpc dir = {dirs['ncalrpc']}
log file = {dirs['log']}/log.%m
passdb backend = tdbsam:{dirs['private']}/passdb.tdb
load printers = no
printcap name = /dev/null
disable spoolss = yes
store dos attributes = no
ea support = no

[share]
path = {share_path}
read only = no
vfs objects = nfs4acl_xattr
nfs4acl_xattr:encoding = xdr
nfs4acl_xattr:xattr_name = system.nfs4_acl_xdr
# On by default with this encoding: it would delete the stored value of
# every file whose mode is not 0666 (directories 0777) on first reading.
nfs4acl_xattr:validate_mode = no
"""


PR_SET_PDEATHSIG = 1


def _end_with_parent():
    # Should this process be killed outright: smbd ends with it, and its
    # own children follow their parent.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _stop(proc):
    """Kills smbd's process group (smbd, its helpers and the connection
    processes) and waits until none is left."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if proc.poll() is None:
                time.sleep(0.02)
                continue
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.02)
    proc.wait()


class Samba:
    def __init__(self, conf, password, log_dir):
        self.conf, self.password, self.log_dir = conf, password, log_dir

    def _client(self, program, args, check):
        proc = subprocess.run([program, f"--configfile={self.conf}", SHARE,
                               f"--user=root%{self.password}", *args],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                   "LC_ALL": "C"},
                              timeout=60)
        if check and proc.returncode != 0:
            pytest.fail(f"{program} {' '.join(args)} exited {proc.returncode} "
                        f"(smbd's logs in {self.log_dir}):\n"
                        + proc.stdout.decode(errors="replace")
                        + proc.stderr.decode(errors="replace"), pytrace=False)
        return proc

    def cacls(self, path, *args, check=True):
        """smbcacls --numeric on path (relative to the share)."""
        return self._client("smbcacls", [path.replace("/", "\\"), "--numeric", *args],
                            check)

    def sddl(self, path, text):
        """Sets path's security descriptor from SDDL, whose flags (P, AI)
        the ACE form cannot give."""
        return self._client("smbcacls", [path.replace("/", "\\"), "--sddl",
                                         "--domain-sid=S-1-5-21-1-2-3", "--set", text],
                            True)

    def client(self, commands):
        """smbclient running commands (separated by ;)."""
        return self._client("smbclient", ["-c", commands], True)

    def read(self, path):
        """What smbcacls --numeric lists: (control, owner, group, aces),
        each ACE (sid, type, flags, mask)."""
        text = self.cacls(path).stdout.decode()
        control = int(re.search(r"^CONTROL:(0x[0-9a-f]+)$", text, re.M).group(1), 16)
        owner = re.search(r"^OWNER:(\S+)$", text, re.M).group(1)
        group = re.search(r"^GROUP:(\S+)$", text, re.M).group(1)
        aces = [(sid, int(t), int(f, 16), int(m, 16)) for sid, t, f, m in
                re.findall(r"^ACL:(S-[0-9-]+):(\d+)/(0x[0-9a-f]+)/(0x[0-9a-f]+)$",
                           text, re.M)]
        return control, owner, group, aces


_cleanups = []


@atexit.register
def _cleanup_at_exit():
    # Should the interpreter end without running the fixtures' finalizers.
    while _cleanups:
        _cleanups.pop()()


def _interrupt(signum, frame):
    # A run told to end unwinds as after ^C, through the finalizers that
    # stop smbd and unmount.
    raise KeyboardInterrupt(f"signal {signum}")


@pytest.fixture(scope="session")
def samba(tmp_path_factory):
    handlers = {sig: signal.signal(sig, _interrupt) for sig in (signal.SIGTERM, signal.SIGHUP)}
    _private_loopback()
    base = tmp_path_factory.mktemp("samba")
    try:
        yield from _serve(base, tmp_path_factory)
    finally:
        for sig, handler in handlers.items():
            signal.signal(sig, handler)


def _serve(base, tmp_path_factory):
    with e2e.mounted(tmp_path_factory.mktemp("nfs4aclfs")) as mountpoint:
        conf = base / "smb.conf"
        conf.write_text(_config(base, mountpoint))
        password = secrets.token_hex(12)
        r = subprocess.run(["smbpasswd", "-c", str(conf), "-s", "-a", "root"],
                           input=f"{password}\n{password}\n".encode(),
                           capture_output=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr
        log_path = base / "smbd.out"
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(["smbd", "-s", str(conf), "-F", "--no-process-group",
                                     "--debug-stdout", "-d1"],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True, preexec_fn=_end_with_parent)
        stop = lambda: _stop(proc)  # noqa: E731
        _cleanups.append(stop)
        try:
            deadline = time.monotonic() + 20
            while True:
                with socket.socket() as s:
                    if s.connect_ex(("127.0.0.1", 445)) == 0:
                        break
                if proc.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("smbd did not start listening; its output:\n"
                                + log_path.read_text(errors="replace"), pytrace=False)
                time.sleep(0.05)
            yield mountpoint, Samba(str(conf), password, base / "log")
        finally:
            _cleanups.remove(stop)
            stop()


_serial = itertools.count()


class ShareTree(e2e.Tree):
    """A fresh directory on the share for one test; names are relative to
    it both on the mount and through Samba."""

    def __init__(self, root, share_dir, samba):
        super().__init__(root)
        self.share_dir, self.samba = share_dir, samba

    def on_share(self, name):
        return f"{self.share_dir}/{name}" if name else self.share_dir

    def cacls(self, name, *args, check=True):
        return self.samba.cacls(self.on_share(name), *args, check=check)

    def sddl(self, name, text):
        return self.samba.sddl(self.on_share(name), text)

    def read(self, name):
        return self.samba.read(self.on_share(name))


@pytest.fixture
def tree(samba, request):
    mountpoint, server = samba
    name = f"{next(_serial):03d}-" + re.sub(r"[^A-Za-z0-9_.-]+", "_",
                                             request.node.name)[:60]
    (mountpoint / name).mkdir()
    os.chown(mountpoint / name, 1000, 100)
    return ShareTree(mountpoint / name, name, server)


# --- getnfs4acl's reports as Samba lists them ------------------------------

PERM_LETTERS = "rwxpDdaARWcCos"
PERM_BITS = (e2e.READ_DATA, e2e.WRITE_DATA, e2e.EXECUTE, e2e.APPEND_DATA,
             e2e.DELETE_CHILD, e2e.DELETE, e2e.READ_ATTRIBUTES, e2e.WRITE_ATTRIBUTES,
             e2e.READ_XATTR, e2e.WRITE_XATTR, e2e.READ_ACL, e2e.WRITE_ACL,
             e2e.WRITE_OWNER, e2e.SYNCHRONIZE)
PERM_KEYS = ("READ_DATA", "WRITE_DATA", "EXECUTE", "APPEND_DATA", "DELETE_CHILD",
             "DELETE", "READ_ATTRIBUTES", "WRITE_ATTRIBUTES", "READ_NAMED_ATTRS",
             "WRITE_NAMED_ATTRS", "READ_ACL", "WRITE_ACL", "WRITE_OWNER", "SYNCHRONIZE")
_READ = (e2e.READ_DATA | e2e.EXECUTE | e2e.READ_XATTR | e2e.READ_ATTRIBUTES
         | e2e.READ_ACL)
PERM_WORDS = {"FULL_CONTROL": e2e.FULL_SET,
              "MODIFY": e2e.FULL_SET & ~(e2e.WRITE_ACL | e2e.WRITE_OWNER),
              "READ": _READ, "TRAVERSE": _READ & ~e2e.READ_DATA}
FLAG_LETTERS = {"f": e2e.FILE_INHERIT, "d": e2e.DIR_INHERIT, "i": e2e.INHERIT_ONLY,
                "n": e2e.NO_PROPAGATE, "I": e2e.INHERITED}
FLAG_KEYS = {"FILE_INHERIT": e2e.FILE_INHERIT, "DIRECTORY_INHERIT": e2e.DIR_INHERIT,
             "INHERIT_ONLY": e2e.INHERIT_ONLY, "NO_PROPAGATE_INHERIT": e2e.NO_PROPAGATE,
             "INHERITED": e2e.INHERITED}
FLAG_WORDS = {"INHERIT": e2e.FILE_INHERIT | e2e.DIR_INHERIT, "NOINHERIT": 0}
ACL_FLAG_CONTROL = {"auto-inherit": 0x400, "protected": 0x1000, "defaulted": 0x8}
CONTROL_MASK = 0x1408
# NFSv4 entry flag bits and the Windows ACE flags (OI, CI, NP, IO, I).
ACE_FLAGS = ((e2e.FILE_INHERIT, 0x1), (e2e.DIR_INHERIT, 0x2), (e2e.NO_PROPAGATE, 0x4),
             (e2e.INHERIT_ONLY, 0x8), (e2e.INHERITED, 0x10))
TYPES = {"allow": 0, "deny": 1}


def parse_text(out):
    """getnfs4acl -n of one file: (uid, gid, ACL flag words, entries), an
    entry (principal, id or None, mask, flags, type)."""
    text = out.decode()
    uid = int(re.search(r"^# owner: (\d+)$", text, re.M).group(1))
    gid = int(re.search(r"^# group: (\d+)$", text, re.M).group(1))
    words = re.search(r"^# ACL flags: (.*)$", text, re.M).group(1)
    entries = []
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        who, perms, flags, type_ = line.strip().rsplit(":", 3)
        kind, _, ident = who.partition(":")
        mask = sum(b for c, b in zip(perms, PERM_BITS) if c != "-")
        assert all(c in (PERM_LETTERS[i], "-") for i, c in enumerate(perms)), line
        entries.append((kind, int(ident) if ident else None, mask,
                        sum(FLAG_LETTERS[c] for c in flags if c != "-"), type_))
    return uid, gid, set() if words == "none" else set(words.split(",")), entries


def parse_json(out):
    """getnfs4acl -j of one file, as parse_text gives it."""
    doc = json.loads(out)
    entries = []
    for e in doc["acl"]:
        perms, flags = e["perms"], e["flags"]
        mask = (PERM_WORDS[perms["BASIC"]] if "BASIC" in perms else
                sum(b for k, b in zip(PERM_KEYS, PERM_BITS) if perms[k]))
        fl = (FLAG_WORDS[flags["BASIC"]] if "BASIC" in flags else
              sum(b for k, b in FLAG_KEYS.items() if flags[k]))
        kind = {"USER": "user", "GROUP": "group"}.get(e["tag"], e["tag"])
        entries.append((kind, e["id"] if e["id"] != -1 else None, mask, fl,
                        e["type"].lower()))
    words = {"AUTOINHERIT": "auto-inherit", "PROTECTED": "protected",
             "DEFAULTED": "defaulted"}
    return (doc["uid"], doc["gid"],
            {w for k, w in words.items() if doc["nfs41_flags"][k]}, entries)


def as_samba(parsed):
    """The (control bits, ACEs) that Samba lists for a parsed report.
    owner@ and group@ are the owner's and the group's SIDs; inherit-only,
    they are CREATOR OWNER and CREATOR GROUP; inheritable but not
    inherit-only, they are both: the SID for the file itself, then the
    creator's ACE to inherit."""
    uid, gid, words, entries = parsed
    control = sum(ACL_FLAG_CONTROL[w] for w in words)
    aces = []
    for kind, ident, mask, flags, type_ in entries:
        ace_flags = sum(w for bit, w in ACE_FLAGS if flags & bit)
        t = TYPES[type_]
        if kind in ("owner@", "group@"):
            own = f"S-1-22-1-{uid}" if kind == "owner@" else f"S-1-22-2-{gid}"
            creator = "S-1-3-0" if kind == "owner@" else "S-1-3-1"
            if flags & e2e.INHERIT_ONLY:
                aces.append((creator, t, ace_flags, mask))
            elif flags & (e2e.FILE_INHERIT | e2e.DIR_INHERIT):
                aces.append((own, t, ace_flags & 0x10, mask))
                aces.append((creator, t, ace_flags | 0x8, mask))
            else:
                aces.append((own, t, ace_flags, mask))
        else:
            sid = {"everyone@": "S-1-1-0", "user": f"S-1-22-1-{ident}",
                   "group": f"S-1-22-2-{ident}"}[kind]
            aces.append((sid, t, ace_flags, mask))
    return control, aces


def agree(tree, name):
    """getnfs4acl -n and -j of name list, entry for entry and in order,
    what smbcacls --numeric lists; returns Samba's reading."""
    control, owner, group, aces = tree.read(name)
    for opt, parse in (("-n", parse_text), ("-j", parse_json)):
        status, out, err = tree.run(opt, name)
        assert (status, err) == (0, b""), (opt, err)
        parsed = parse(out)
        assert (owner, group) == (f"S-1-22-1-{parsed[0]}", f"S-1-22-2-{parsed[1]}")
        assert as_samba(parsed) == (control & CONTROL_MASK, aces), (opt, out)
    return control, aces

#!/usr/bin/python3
"""The install rules against the table of installed paths
(install/paths.txt): `cmake --install` of the build tree into a staged
tree (DESTDIR) gives exactly the table's paths, with their kinds, modes and
owners, and nothing else; every program and shared library of the product
folders has its line. Run with OSTREL_SOURCE_DIR and OSTREL_BINARY_DIR set
(ctest does)."""

import grp
import gzip
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("OSTREL_SOURCE_DIR", "")
BUILD = os.environ.get("OSTREL_BINARY_DIR", "")
TABLE = os.path.join(SOURCE, "install", "paths.txt")
KINDS = {"program", "library", "script", "file", "conffile", "generated", "dir", "state", "none"}
# The loader's directory: a library there is found by its SONAME.
LOADER_DIR = "/usr/lib/x86_64-linux-gnu/"


class Line:
    def __init__(self, number, kind, source, path, mode, owner):
        self.number, self.kind, self.source, self.path = number, kind, source, path
        self.mode = int(mode, 8) if mode != "-" else None
        self.owner = owner

    def __repr__(self):
        return "paths.txt:%d %s %s %s" % (self.number, self.kind, self.source, self.path)


def read_table(path=TABLE):
    lines = []
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            fields = text.split()
            if len(fields) != 5:
                raise ValueError("paths.txt:%d: five fields wanted: %s" % (number, text))
            lines.append(Line(number, *fields))
    return lines


def run(argv, **kw):
    """One command with a deadline; its output on failure."""
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600,
                       text=True, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(argv), r.returncode, r.stdout))
    return r.stdout


def stage(strip, umask):
    """A staged tree of the build, installed under `umask`."""
    root = tempfile.mkdtemp(prefix="ostrel-stage.")
    argv = ["cmake", "--install", BUILD] + (["--strip"] if strip else [])
    run(argv, env=dict(os.environ, DESTDIR=root), preexec_fn=lambda: os.umask(umask))
    return root


def staged_entries(root):
    """Every path below `root`, as installed ("/usr/sbin/x"), with its lstat."""
    found = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(top, name)
            found["/" + os.path.relpath(full, root)] = os.lstat(full)
    return found


def readelf(*args):
    return run(["readelf", "-W"] + list(args))


def product_targets():
    """name -> (type, folder) of the product folders' programs and libraries."""
    out = {}
    with open(os.path.join(BUILD, "install", "targets.txt")) as f:
        for text in f:
            if text.strip():
                name, kind, folder = text.split()
                out[name] = (kind, folder)
    return out


class TableTest(unittest.TestCase):
    """The table itself."""

    def setUp(self):
        self.lines = read_table()

    def test_lines_are_well_formed(self):
        paths = set()
        for line in self.lines:
            with self.subTest(line=line):
                self.assertIn(line.kind, KINDS)
                if line.kind == "none":
                    self.assertEqual(("-", None, "-"), (line.path, line.mode, line.owner))
                    continue
                if line.kind in ("dir", "state"):
                    self.assertEqual("-", line.source)
                self.assertTrue(line.path.startswith("/") and os.path.normpath(line.path) == line.path)
                self.assertNotIn(line.path, paths, "installed twice")
                paths.add(line.path)
                self.assertRegex(line.owner, r"^[a-z_][a-z0-9_-]*:[a-z_][a-z0-9_-]*$")
                # Nothing writable by others; set-id bits on programs only.
                self.assertFalse(line.mode & 0o002, "world-writable")
                if line.mode & 0o6000:
                    self.assertEqual("program", line.kind)
                if line.kind == "conffile":
                    self.assertTrue(line.path.startswith("/etc/"))
                if line.kind in ("script", "file", "conffile"):
                    self.assertTrue(os.path.isfile(os.path.join(SOURCE, line.source)))
                    self.assertNotRegex(line.source, r"^(tests|bench|fuzz)/")

    def test_every_product_program_and_library_has_a_line(self):
        targets = product_targets()
        listed = {l.source for l in self.lines if l.kind in ("program", "library", "none")}
        self.assertEqual([], sorted(set(targets) - listed),
                         "built in a product folder, but neither installed nor marked none")
        for line in self.lines:
            if line.kind in ("program", "library", "none"):
                with self.subTest(line=line):
                    self.assertIn(line.source, targets, "not a target of a product folder")
                    kind = targets[line.source][0]
                    if line.kind == "program":
                        self.assertEqual("EXECUTABLE", kind)
                    if line.kind == "library":
                        self.assertIn(kind, ("SHARED_LIBRARY", "MODULE_LIBRARY"))

    def test_a_malformed_line_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write("# comment\n\nprogram idlinkd /usr/sbin/idlinkd 0755\n")
            f.flush()
            with self.assertRaisesRegex(ValueError, "paths.txt:3: five fields"):
                read_table(f.name)


class StagedTreeTest(unittest.TestCase):
    """`cmake --install` with DESTDIR, plain and stripped; the stripped tree
    is installed under umask 077, and still has the table's modes."""

    @classmethod
    def setUpClass(cls):
        cls.lines = read_table()
        cls.plain = stage(strip=False, umask=0o022)
        cls.stripped = stage(strip=True, umask=0o077)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.plain, ignore_errors=True)
        shutil.rmtree(cls.stripped, ignore_errors=True)

    def installed(self):
        return [l for l in self.lines if l.kind != "none"]

    def test_every_line_is_installed_with_its_kind_mode_and_owner(self):
        for root in (self.plain, self.stripped):
            entries = staged_entries(root)
            for line in self.installed():
                with self.subTest(root=root, line=line):
                    self.assertTrue(line.path in entries, "missing")
                    st = entries[line.path]
                    if line.kind in ("dir", "state"):
                        self.assertTrue(stat.S_ISDIR(st.st_mode))
                    else:
                        self.assertTrue(stat.S_ISREG(st.st_mode))
                    self.assertEqual(oct(line.mode), oct(stat.S_IMODE(st.st_mode)))
                    user, group = line.owner.split(":")
                    self.assertEqual((pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid),
                                     (st.st_uid, st.st_gid))

    def test_nothing_else_is_installed(self):
        wanted = {l.path for l in self.installed()}
        above = set()
        for path in wanted:
            d = os.path.dirname(path)
            while d != "/":
                above.add(d)
                d = os.path.dirname(d)
        for root in (self.plain, self.stripped):
            for path, st in staged_entries(root).items():
                with self.subTest(root=root, path=path):
                    if path in wanted:
                        continue
                    # A directory of the host's, made by the staging only.
                    self.assertTrue(path in above, "not in the table")
                    self.assertTrue(stat.S_ISDIR(st.st_mode))
                    self.assertFalse(path.startswith(("/usr/share/ostrel", "/etc/ostrel", "/etc/pellum")),
                                     "a directory of the installation without its line")

    def test_programs_and_libraries_are_elf_without_a_run_path(self):
        for line in self.installed():
            if line.kind not in ("program", "library"):
                continue
            for root in (self.plain, self.stripped):
                with self.subTest(root=root, line=line):
                    f = root + line.path
                    header = readelf("-h", f)
                    self.assertIn("DYN (", header)
                    dynamic = readelf("-d", f)
                    self.assertNotIn("(RPATH)", dynamic)
                    self.assertNotIn("(RUNPATH)", dynamic)
                    interp = "Requesting program interpreter" in readelf("-l", f)
                    self.assertEqual(line.kind == "program", interp)
                    if line.kind == "library" and line.path.startswith(LOADER_DIR):
                        self.assertIn("Library soname: [%s]" % os.path.basename(line.path), dynamic)
                    sections = readelf("-S", f)
                    stripped = root == self.stripped
                    self.assertEqual(not stripped, ".symtab" in sections)
                    if stripped:
                        self.assertNotIn(".debug_info", sections)

    def test_scripts_run_by_an_interpreter_of_the_host(self):
        for line in self.installed():
            if line.kind != "script":
                continue
            with self.subTest(line=line):
                with open(self.plain + line.path, "rb") as f:
                    first = f.readline().decode()
                self.assertTrue(first.startswith("#!"))
                interpreter = first[2:].split()[0]
                self.assertTrue(os.access(interpreter, os.X_OK), interpreter)

    def test_files_are_their_sources(self):
        for line in self.installed():
            if line.kind not in ("script", "file", "conffile"):
                continue
            with self.subTest(line=line):
                with open(os.path.join(SOURCE, line.source), "rb") as f:
                    source = f.read()
                opener = gzip.open if line.path.endswith(".gz") else open
                with opener(self.plain + line.path, "rb") as f:
                    self.assertEqual(source, f.read())

    def test_tmpfiles_lists_the_state_directories(self):
        (line,) = [l for l in self.lines if l.kind == "generated" and l.source == "tmpfiles.d"]
        with open(self.plain + line.path) as f:
            entries = [t.split() for t in f if t.strip() and not t.startswith("#")]
        state = [["d", l.path, "%04o" % l.mode] + l.owner.split(":") + ["-"]
                 for l in self.lines if l.kind == "state"]
        self.assertTrue(state)
        self.assertEqual(state, entries)


if __name__ == "__main__":
    unittest.main()

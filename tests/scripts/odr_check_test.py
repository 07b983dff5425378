#!/usr/bin/python3
"""The one-definition check (scripts/odr_check.py) on small fixture trees."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "odr_check.py")

WIDGET = "class Widget {\n public:\n  int x;\n};\n"

# (what, files, exceptions file or None, names reported, or () when it passes)
CASES = [
    ("one class in one namespace in two headers",
     {"include/a/one.h": "namespace a {\n" + WIDGET + "}\n",
      "lib/a/two.h": "namespace a {\nclass Widget : public Base<int, 2> {};\n}\n"},
     None, ["a::Widget"]),
    ("the same name in two namespaces",
     {"include/a/one.h": "namespace a {\n" + WIDGET + "}\n",
      "include/b/one.h": "namespace b {\n" + WIDGET + "}\n"},
     None, []),
    ("one namespace written nested and with ::",
     {"x.h": "namespace a {\ninline namespace b {\nstruct S {};\n}\n}\n",
      "y.h": "namespace a::b {\nstruct S final {};\n}\n"},
     None, ["a::b::S"]),
    ("anonymous namespaces, local classes and C files belong to their file or block",
     {"one.cc": "namespace {\nstruct Row {};\n}\nvoid f() { struct Sync {}; }\n"
                "void g() {\n  struct Sync { int n; };\n}\n",
      "two.cc": "namespace {\nstruct Row { int k; };\n}\n",
      "three.c": "struct state { int a; };\n", "four.c": "struct state { long b; };\n"},
     None, []),
    ("two anonymous-namespace definitions in one file",
     {"one.cc": "namespace {\nstruct Row {};\n}\nnamespace {\nstruct Row {};\n}\n"},
     None, ["(anonymous)::Row (in one.cc)"]),
    ("declarations, elaborated names, enums, comments and literals are no definitions",
     {"x.h": "namespace a {\nclass Widget;\nstruct stat* f(struct stat st);\n"
             "enum class Widget2 { A };\ntemplate <class T> void g(T) {}\n"
             "class Holder {\n  friend class Widget;\n  struct stat s{};\n};\n}\n",
      "y.cc": "// class Widget {};\n/* namespace a { class Widget {}; } */\n"
              "namespace a {\nconst char* k = \"class Widget {\";\n"
              "const char* r = R\"x(struct Holder { })x\";\nint n = 0x7f'ff + 1'000;\n}\n"},
     None, []),
    ("the branches of one #if, and #if 0",
     {"x.h": "#ifdef BIG\nstruct Word { long v; };\n#else\nstruct Word { int v; };\n#endif\n"
             "#if 0\nstruct Word {};\n#endif\n"},
     None, []),
    ("a template, its specialisation, and the same specialisation twice",
     {"x.h": "namespace std {\ntemplate <class T> struct hash {};\n"
             "template <> struct hash<Key> {};\n}\n",
      "y.h": "namespace std {\ntemplate <>\nstruct hash<Key>\n{\n};\n}\n"},
     None, ["std::hash<Key>"]),
    ("nested classes are keyed by their enclosing classes",
     {"x.h": "namespace a {\nclass One {\n public:\n  struct Entry {};\n};\n"
             "class Two {\n  struct Entry {};\n};\n}\n",
      "y.cc": "namespace a {\nstruct One::Entry {};\n}\n"},
     None, ["a::One::Entry"]),
    ("a class defined by a macro, and a typedef name",
     {"m.h": "#define DECLARE(NAME) \\\n  class NAME : public Base {};\n"
             "namespace a {\nDECLARE(Oops)\nDECLARE(Fine)\n}\n"
             "typedef struct {\n  int x;\n} Pair;\n",
      "n.h": "namespace a {\nclass Oops {};\n}\nstruct Pair {};\n"},
     None, ["Pair", "a::Oops"]),
    ("a known exception with the files that may define it",
     {"include/a/one.h": "namespace a {\n" + WIDGET + "}\n",
      "lib/a/two.h": "namespace a {\n" + WIDGET + "}\n"},
     "# reworked elsewhere\na::Widget include/a/one.h lib/a/two.h\n", []),
    ("a known exception defined in a file that is not listed",
     {"include/a/one.h": "namespace a {\n" + WIDGET + "}\n",
      "lib/a/two.h": "namespace a {\n" + WIDGET + "}\n",
      "lib/a/three.cc": "namespace a {\n" + WIDGET + "}\n"},
     "a::Widget include/a/one.h lib/a/two.h\n", ["a::Widget"]),
]


def run(files, exceptions):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, "src", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        args = [sys.executable, CHECK, "--root", os.path.join(root, "src")]
        if exceptions is not None:
            path = os.path.join(root, "exceptions.txt")
            with open(path, "w") as f:
                f.write(exceptions)
            args += ["--exceptions", path]
        args.append(".")
        return subprocess.run(args, capture_output=True, text=True)


class OdrCheckTest(unittest.TestCase):
    def test_fixture_trees(self):
        for what, files, exceptions, reported in CASES:
            with self.subTest(what):
                done = run(files, exceptions)
                self.assertEqual(done.returncode, 1 if reported else 0, done.stdout + done.stderr)
                found = sorted(m.group(1) for m in re.finditer(r"^(\S.*) defined \d+ times:$",
                                                                 done.stdout, re.M))
                self.assertEqual(found, sorted(reported), done.stdout)

    def test_the_places_of_each_definition_are_printed(self):
        done = run(CASES[0][1], None)
        self.assertIn("  include/a/one.h:2\n", done.stdout)
        self.assertIn("  lib/a/two.h:2\n", done.stdout)


if __name__ == "__main__":
    unittest.main()

"""scripts/check-layers on small trees that each hold one fault, and on the real tree.

    test_check_layers.py REPO_ROOT
"""

import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPO = pathlib.Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
CHECK = REPO / "scripts" / "check-layers"

# Four libraries: base at the bottom; wire links base and, privately, codes;
# top links wire; two libraries share src/pair, and ui is a subfolder library.
TABLE = """\
# Architecture

| Library | Folder | Links | Qt |
|---|---|---|---|
| `t5170_base` | `src/base` | — | Core |
| `t5170_codes` | `src/codes` | base | Core |
| `t5170_wire` | `src/wire` | base (codes privately, for the codes) | Core |
| `t5170_top` | `src/top` | wire | Core |
| `t5170_low` | `src/pair` | — | Core |
| `t5170_high` | `src/pair` | low, top | Core |
| `t5170_top_ui` | `src/top/ui` | top | Widgets |
"""

CMAKE = {
    "src/base": "t5170_add_library(t5170_base Base.h Base.cpp)\n",
    "src/codes": "t5170_add_library(t5170_codes Codes.h)\ntarget_link_libraries(t5170_codes PUBLIC t5170_base)\n",
    "src/wire": "t5170_add_library(t5170_wire Wire.h Wire.cpp)\n"
    "target_link_libraries(t5170_wire PUBLIC t5170_base Qt6::Core PRIVATE t5170_codes)\n",
    "src/top": "t5170_add_library(t5170_top Top.h)\ntarget_link_libraries(t5170_top PUBLIC t5170_wire)\n",
    "src/pair": "t5170_add_library(t5170_low Low.h)\n"
    "t5170_add_library(t5170_high\n  High.h # the upper one\n  High.cpp)\n"
    "target_link_libraries(t5170_high PUBLIC t5170_low t5170_top)\n",
    "src/top/ui": "t5170_add_library(t5170_top_ui View.h)\ntarget_link_libraries(t5170_top_ui PUBLIC t5170_top)\n",
}

HEADERS = [
    "src/base/Base.h",
    "src/base/Base.cpp",
    "src/codes/Codes.h",
    "src/wire/Wire.h",
    "src/wire/Wire.cpp",
    "src/top/Top.h",
    "src/pair/Low.h",
    "src/pair/High.h",
    "src/pair/High.cpp",
    "src/top/ui/View.h",
]


def make_tree(root, includes=(), cmake=None, table=TABLE):
    """A tree that passes, plus `includes`: (file, included path) pairs, plus CMake overrides."""
    root = pathlib.Path(root)
    (root / "docs").mkdir()
    (root / "docs" / "architecture.md").write_text(table, encoding="utf-8")
    for folder, text in {**CMAKE, **(cmake or {})}.items():
        (root / folder).mkdir(parents=True, exist_ok=True)
        (root / folder / "CMakeLists.txt").write_text(text, encoding="utf-8")
    for path in HEADERS:
        (root / path).write_text("#pragma once\n#include <QString>\n", encoding="utf-8")
    for path, included in includes:
        f = root / path
        f.parent.mkdir(parents=True, exist_ok=True)
        with f.open("a", encoding="utf-8") as out:
            out.write(f'#include "{included}"\n')


def run(root):
    return subprocess.run([str(CHECK), str(root)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_allowed_includes_pass(self):
        cases = [
            ("a library's own header", [("src/top/Top.h", "top/Top.h")]),
            ("a direct link", [("src/top/Top.h", "wire/Wire.h")]),
            ("a public link of a link", [("src/top/Top.h", "base/Base.h")]),
            ("a private link, by its own library", [("src/wire/Wire.cpp", "codes/Codes.h")]),
            ("a subfolder library using its parent", [("src/top/ui/View.h", "top/Top.h")]),
            ("the upper library of a shared folder using the lower", [("src/pair/High.cpp", "pair/Low.h")]),
            ("a program's main, by its folder", [("src/top/ui/main.cpp", "top/ui/View.h")]),
            ("generated and Qt headers", [("src/base/Base.cpp", "ui_Base.h"), ("src/base/Base.cpp", "QWidget")]),
        ]
        for name, includes in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, includes)
                result = run(root)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")

    def test_forbidden_includes_fail_naming_file_include_and_rule(self):
        cases = [
            ("a library above", "src/base/Base.cpp", "wire/Wire.h", "src/base/Base.cpp:3:", "t5170_wire",
             "t5170_base may use only nothing else"),
            ("a private link seen through the library that has it", "src/top/Top.h", "codes/Codes.h",
             "src/top/Top.h:3:", "t5170_codes", "t5170_top may use only t5170_base, t5170_wire"),
            ("a subfolder library from its parent", "src/top/Top.h", "top/ui/View.h", "src/top/Top.h:3:",
             "t5170_top_ui", "t5170_top may use only"),
            ("the upper library of a shared folder from the lower", "src/pair/Low.h", "pair/High.h",
             "src/pair/Low.h:3:", "t5170_high", "t5170_low may use only nothing else"),
            ("a sideways library", "src/codes/Codes.h", "pair/Low.h", "src/codes/Codes.h:3:", "t5170_low",
             "t5170_codes may use only t5170_base"),
        ]
        for name, path, included, where, used, rule in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, [(path, included)])
                result = run(root)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = [l for l in result.stderr.splitlines() if not l.startswith("check-layers:")]
                self.assertEqual(len(lines), 1, result.stderr)
                for part in (where, f'includes "{included}"', f"of {used};", rule, "docs/architecture.md"):
                    self.assertIn(part, lines[0])

    def test_build_that_drifts_from_the_table_fails(self):
        cases = [
            ("a link the table does not have", {"src/top": "t5170_add_library(t5170_top Top.h)\n"
             "target_link_libraries(t5170_top PUBLIC t5170_wire t5170_codes)\n"},
             "t5170_top: links t5170_codes in CMakeLists.txt, which docs/architecture.md does not allow"),
            ("a link of the table missing", {"src/top": "t5170_add_library(t5170_top Top.h)\n"},
             "t5170_top: docs/architecture.md links t5170_wire, its CMakeLists.txt does not"),
            ("a private link made public", {"src/wire": "t5170_add_library(t5170_wire Wire.h Wire.cpp)\n"
             "target_link_libraries(t5170_wire PUBLIC t5170_base t5170_codes)\n"},
             "t5170_wire: links t5170_codes publicly in CMakeLists.txt, unlike docs/architecture.md"),
            ("a library the table does not list", {"src/extra": "t5170_add_library(t5170_extra Extra.h)\n"},
             "t5170_extra: a library of src/ that the table in docs/architecture.md does not list"),
            ("a file of a shared folder no library lists", {"src/pair": CMAKE["src/pair"].replace(" High.cpp", "")},
             "src/pair/High.cpp: in a folder of several libraries, but no t5170_add_library lists it"),
        ]
        for name, cmake, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, cmake=cmake)
                result = run(root)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)

    def test_unreadable_table_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, table="# Architecture\n\nNo table here.\n")
            result = run(root)
            self.assertEqual(result.returncode, 2)
            self.assertIn("no table with the columns Library, Folder and Links", result.stderr)

    def test_the_real_tree_passes(self):
        result = run(REPO)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

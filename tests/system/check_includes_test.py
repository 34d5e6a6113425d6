#!/usr/bin/env python3
"""The include check (scripts/check-includes.sh) on a scratch tree: includes that keep the layer order pass, and each
include planted against it is refused, named by file and line with the rule it breaks.

Usage: check_includes_test.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
RUN_SECONDS = 60

# The files that the includes below name, each in its layer.
HEADERS = [
    "platform/support/include/support/Utf8.h",
    "platform/win/include/win/types.h",
    "platform/domino/include/domino/api.h",
    "platform/domino/src/Text.h",
    "platform/rvkit/include/rvkit/rvkit.h",
    "platform/host/common/Directory.h",
    "quarto/text.h",
    "common/Logger.h",
    "import/NabImport.h",
    "import/bench/BenchDirectory.h",
    "smtp/MimeNote.h",
    "smtp/tests/MailTestSupport.h",
    "router/ScanResult.h",
    "router/tests/RouterTestData.h",
    "scheduler/JobLoop.h",
    "tools/frame/Frame.h",
    "tools/rvhealth/Report.h",
    "tools/rvmkconf/Template.h",
    "tests/support/TypedItems.h",
]

# (including file, include) that the order admits.
ALLOWED = [
    ("platform/domino/src/Note.cpp", '"Text.h"'),
    ("platform/domino/src/Note.cpp", '"support/Utf8.h"'),
    ("platform/domino/tests/NoteTest.cpp", '"../src/Text.h"'),
    ("platform/domino/tests/NoteTest.cpp", '"tests/support/TypedItems.h"'),
    ("platform/host/nsmtp/nsmtp.cpp", '"../common/Directory.h"'),
    ("platform/host/nsmtp/nsmtp.cpp", '"domino/api.h"'),
    ("quarto/text.cpp", "<string>"),
    ("quarto/text.cpp", "<win/types.h>"),
    ("quarto/text.cpp", '"quarto/text.h"'),
    ("common/Logger.cpp", '"quarto/text.h"'),
    ("common/Logger.cpp", '"rvkit/rvkit.h"'),
    ("import/NabImport.cpp", '"common/Logger.h"'),
    ("import/bench/ImportBench.cpp", '"import/bench/BenchDirectory.h"'),
    ("smtp/MimeNote.cpp", '"common/Logger.h"'),
    ("smtp/MimeNote.cpp", '"win/types.h"'),
    ("smtp/tests/MimeNoteTest.cpp", '"MailTestSupport.h"'),
    ("smtp/tests/MimeNoteTest.cpp", '"smtp/MimeNote.h"'),
    ("smtp/tests/MimeNoteTest.cpp", '"tests/support/TypedItems.h"'),
    ("router/bench/RoadBench.cpp", '"router/tests/RouterTestData.h"'),
    ("scheduler/JobLoop.cpp", '"import/NabImport.h"'),
    ("tools/frame/Frame.cpp", '"domino/api.h"'),
    ("tools/rvhealth/Report.cpp", '"import/NabImport.h"'),
    ("tools/rvmkconf/Template.cpp", '"tools/frame/Frame.h"'),
    ("tests/support/TypedItems.cpp", '"common/Logger.h"'),
    ("tests/system/ItemsTest.cpp", '"router/ScanResult.h"'),
    ("tests/system/ItemsTest.cpp", '"smtp/MimeNote.h"'),
]

# (including file, include, what the refusal says after "file:line: #include X: ").
REFUSED = [
    ("platform/support/src/Utf8.cpp", '"domino/api.h"', "platform/support/ may include nothing of the tree, not "
                                                         "platform/domino/"),
    ("platform/win/src/types.cpp", '"quarto/text.h"', "platform/win/ may include platform/support only, not quarto/"),
    ("platform/domino/src/Item.cpp", '"win/types.h"', "only, not platform/win/"),
    ("platform/host/nrouter/nrouter.cpp", '"router/ScanResult.h"', "only, not router/"),
    ("quarto/code_page.cpp", '"common/Logger.h"', "quarto/ may include platform/win only, not common/"),
    ("quarto/code_page.cpp", "<common/Logger.h>", "quarto/ may include platform/win only, not common/"),
    ("quarto/code_page.cpp", '"../common/Logger.h"', "quarto/ may include platform/win only, not common/"),
    ("common/Profile.cpp", '"import/NabImport.h"', "only, not import/"),
    ("common/Profile.cpp", '"tests/support/TypedItems.h"', "product code never includes test code"),
    ("import/Sync.cpp", '"smtp/MimeNote.h"', "only, not smtp/"),
    ("smtp/Writers.cpp", '"router/ScanResult.h"', "only, not router/"),
    ("smtp/Writers.cpp", '"smtp/tests/MailTestSupport.h"', "product code never includes test code"),
    ("router/Road.cpp", '"import/NabImport.h"', "only, not import/"),
    ("scheduler/Jobs.cpp", '"tools/frame/Frame.h"', "only, not tools/frame/"),
    ("tools/rvbrowse/main.cpp", '"tools/rvmkconf/Template.h"', "only, not tools/rvmkconf/"),
    ("tools/frame/Start.cpp", '"tools/rvhealth/Report.h"', "only, not tools/rvhealth/"),
    ("router/tests/HookTest.cpp", '"smtp/MimeNote.h"', "the tests of router/ may include router/, tests/support and"),
    ("tools/rvhealth/bench/ReportBench.cpp", '"import/bench/BenchDirectory.h"', "moves to tests/support"),
    ("tests/support/Spawn.cpp", '"router/ScanResult.h"', "tests/support/ may include import, common"),
    ("tests/system/HostTest.cpp", '"platform/host/common/Directory.h"', "only, not platform/host/"),
    ("template/Planted.cpp", '"common/Logger.h"', "template/Planted.cpp lies in no layer of the order"),
]


def plant(root, files, rows):
    """Writes each header, then the rows' includes, one a line; answers {(file, include): line}."""
    for name in files:
        write(root, name, "#pragma once\n")
    lines = {}
    texts = {}
    for row in rows:
        name, include = row[0], row[1]
        texts.setdefault(name, [])
        texts[name].append("#include " + include)
        lines[(name, include)] = len(texts[name])
    for name, text in texts.items():
        write(root, name, "\n".join(text) + "\n")
    return lines


def write(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def check(root):
    return subprocess.run(["bash", SCRIPT, root], capture_output=True, text=True, timeout=RUN_SECONDS, check=False)


class LayerOrder(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="rv-includes-")
        self.root = self.scratch.name
        subprocess.run(["git", "-c", "init.defaultBranch=main", "init", "-q", self.root], check=True)
        plant(self.root, HEADERS, ALLOWED)

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_tree_in_order_passes(self):
        result = check(self.root)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_each_planted_include_is_refused_with_its_place_and_rule(self):
        lines = plant(self.root, [], REFUSED)
        result = check(self.root)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        reported = result.stdout.splitlines()
        self.assertEqual(reported[-1], f"{len(REFUSED)} include(s) against the layer order "
                                       "(scripts/check-includes.sh lists it)")
        by_place = {line.split(": ", 2)[0] + ": " + line.split(": ", 2)[1]: line for line in reported[:-1]}
        self.assertEqual(len(by_place), len(REFUSED), result.stdout)
        for name, include, because in REFUSED:
            place = f"{name}:{lines[(name, include)]}: #include {include}"
            self.assertIn(place, by_place, result.stdout)
            self.assertIn(because, by_place[place])

    def test_an_ignored_file_is_not_read(self):
        write(self.root, ".gitignore", "/build/\n")
        write(self.root, "build/quarto/generated.cpp", '#include "common/Logger.h"\n')
        self.assertEqual(check(self.root).returncode, 0)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    SCRIPT = os.path.abspath(sys.argv.pop())
    unittest.main()

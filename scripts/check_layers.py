#!/usr/bin/env python3
"""Checks every project include against the layer table: a folder may include its own headers and those of
the folders listed for it, nothing else, and never climbs out of its folder with "../".

The build enforces the same through each library's include path; this check also covers what the
compiler cannot see (an include behind a preprocessor branch that is not built here, a "../" path) and
names the offending line. Exit 1 when a rule is broken.

  check_layers.py [--root DIR]   check the tree (default: the repository this script is in)
  check_layers.py --self-test    plant a wrong include in a copy of a small tree and expect the check to fail
"""
import argparse
import pathlib
import re
import sys
import tempfile

# Layers, bottom first. A folder sees the folders named here; tests, bench and fuzz see everything.
BOTTOM = ["platform", "data", "crypto"]
SUBSYSTEMS = ["update", "noticeboard", "connection", "login", "demands", "third_period", "deals", "messages", "deposit"]
CORE_DEPS = ["platform", "data", "crypto", "xls", "soap", "base", "interfaces", "server", "widgets"]
LAYERS = {
    "platform": [],
    "data": [],
    "crypto": [],
    "xls": [],
    "soap": ["platform"],
    "base": ["platform", "soap", "data"],
    "interfaces": ["platform", "soap"],
    "server": ["platform", "soap", "data"],
    "widgets": ["platform", "data"],
    "core": CORE_DEPS,
    **{s: CORE_DEPS + ["core"] for s in SUBSYSTEMS},
    # Payment-condition and delivery-period editors, opened by both demands screens.
    "conditions": CORE_DEPS + ["core"],
    "startup": CORE_DEPS + ["core"] + SUBSYSTEMS,
    # The stand-in exchange shares the wire layers with the terminal, never its subsystems or screens.
    "exchange": ["platform", "data", "crypto", "soap", "interfaces", "server"],
}
# The login's HTTP error texts are the path loader's.
LAYERS["login"] = LAYERS["login"] + ["connection"]
LAYERS["demands"] = LAYERS["demands"] + ["conditions"]
LAYERS["third_period"] = LAYERS["third_period"] + ["conditions"]
LAYERS["startup"] = LAYERS["startup"] + ["conditions"]
# Third period: its workers, tables and price conversions are the demands' own, parameterised.
LAYERS["third_period"] = LAYERS["third_period"] + ["demands"]
FREE = {"tests", "bench", "fuzz"}
SOURCES = {".h", ".hpp", ".cpp", ".def", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def violations(root: pathlib.Path):
    folders = {p.name for p in root.iterdir() if p.is_dir()}
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if path.suffix not in SOURCES or not path.is_file() or rel.parts[0] in FREE or len(rel.parts) < 2:
            continue
        if rel.parts[0].startswith("build") or rel.parts[0].startswith("."):
            continue
        own = rel.parts[0]
        if own not in LAYERS:
            yield f"{rel}: folder '{own}' is not in the layer table of scripts/check_layers.py"
            continue
        allowed = set(LAYERS[own]) | {own}
        for n, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target.startswith("../") or "/../" in target:
                yield f"{rel}:{n}: #include \"{target}\" climbs out of its folder"
                continue
            top = target.split("/", 1)[0]
            if "/" in target and top in folders and top not in allowed:
                yield f"{rel}:{n}: #include \"{target}\": {own}/ may not use {top}/"


def check(root: pathlib.Path) -> int:
    found = list(violations(root))
    for v in found:
        print(v)
    if found:
        print(f"layer check: {len(found)} include(s) against the layer table")
        return 1
    print("layer check: every include follows the layer table")
    return 0


def self_test() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for folder, text in [("data", '#include "data/MemTable.h"\n'), ("core", '#include "data/MemTable.h"\n'),
                             ("tests", '#include "core/Any.h"\n')]:
            (root / folder).mkdir()
            (root / folder / "A.cpp").write_text(text)
        if list(violations(root)):
            print("self-test: a clean tree was refused")
            return 1
        (root / "data" / "Planted.cpp").write_text('#include <vector>\n#include "core/GlobalDataModule.h"\n')
        (root / "core" / "Climb.cpp").write_text('#include "../tests/Any.h"\n')
        found = list(violations(root))
        expected = ['data/Planted.cpp:2: #include "core/GlobalDataModule.h": data/ may not use core/',
                    'core/Climb.cpp:1: #include "../tests/Any.h" climbs out of its folder']
        if sorted(found) != sorted(expected):
            print("self-test: expected", expected, "got", found)
            return 1
    print("self-test: planted includes are refused, a clean tree passes")
    return 0


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    ap.add_argument("--self-test", action="store_true")
    a = ap.parse_args()
    return self_test() if a.self_test else check(a.root)


if __name__ == "__main__":
    sys.exit(main())

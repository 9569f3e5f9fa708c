#!/usr/bin/env python3
"""Checks that the includes under src/ keep to the layers.

Layers, lowest first: support <- core <- subsystems <- app <- shell. A file may include its own
layer and the layers below it, never one above. GTK and WebKit headers belong to src/shell/ alone,
and no two folders include each other, directly or through others.

Inside src/plugins/ the subfolders are layered the same way, lowest first: catalog <- sign_in <-
files <- apps <- gateway <- commands. No source file sits at the top of src/plugins/.

Usage: check_layers.py [SRC]   (default: the src/ folder beside this script's folder)
Prints one line per offending include and exits 1 when there is any.
"""

import re
import sys
from pathlib import Path

LAYERS = {"support": 0, "core": 1, "app": 3, "shell": 4}
SUBSYSTEM = 2
LAYER_NAMES = {0: "support", 1: "core", 2: "subsystem", 3: "app", 4: "shell"}
TOOLKIT = re.compile(r"(gtk|gdk|webkit2?|JavaScriptCore|jsc|libsoup)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".cpp", ".hpp", ".h", ".cc"}
PLUGINS = ["catalog", "sign_in", "files", "apps", "gateway", "commands"]


def layer_of(folder: str) -> int:
    """The layer of a folder given relative to src/ ("" for files at the top, such as main.cpp)."""
    top = folder.split("/", 1)[0]
    if top == "":
        return LAYERS["shell"]
    return LAYERS.get(top, SUBSYSTEM)


def plugin_rank(folder: str):
    """The place of a folder in the plugins order, or None outside src/plugins/ (-1 when unlisted)."""
    parts = folder.split("/")
    if parts[0] != "plugins":
        return None
    return PLUGINS.index(parts[1]) if len(parts) > 1 and parts[1] in PLUGINS else -1


def folder_of(relative: Path) -> str:
    return relative.parent.as_posix() if relative.parent != Path(".") else ""


def find_cycle(edges: dict) -> list:
    """One loop of folders (first folder repeated at the end), or [] when there is none."""
    state = {}  # folder -> 1 while on the path, 2 when done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return []

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return []


def check(src: Path) -> list:
    problems = []
    edges = {}  # folder -> {folder}: the folders its files include
    witness = {}  # (folder, folder) -> the first include that made the edge
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCES and p.is_file()):
        relative = path.relative_to(src)
        folder = folder_of(relative)
        layer = layer_of(folder)
        rank = plugin_rank(folder)
        if rank == -1:
            problems.append(f"src/{relative.as_posix()}: plugins code belongs in one of its subfolders ({', '.join(PLUGINS)})")
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, target = match.groups()
            where = f"src/{relative.as_posix()}:{number}: {line.strip()}"
            if bracket == "<":
                if TOOLKIT.match(target) and layer != LAYERS["shell"]:
                    problems.append(f"{where}: GTK and WebKit belong to src/shell/ only")
                continue
            included = src / target
            if not included.is_file():
                continue  # not one of ours (a generated or system header)
            target_folder = folder_of(Path(target))
            target_layer = layer_of(target_folder)
            if target_layer > layer:
                problems.append(
                    f"{where}: {LAYER_NAMES[layer]} code may not include {LAYER_NAMES[target_layer]} code")
            target_rank = plugin_rank(target_folder)
            if rank is not None and target_rank is not None and target_rank > rank >= 0:
                problems.append(f"{where}: plugins/{PLUGINS[rank]} may not include plugins/{PLUGINS[target_rank]}")
            if target_folder != folder:
                edges.setdefault(folder, set()).add(target_folder)
                witness.setdefault((folder, target_folder), where)
    cycle = find_cycle(edges)
    if cycle:
        problems.append("folders include each other: " + " -> ".join(f or "src" for f in cycle))
        problems.extend(f"  {witness[(a, b)]}" for a, b in zip(cycle, cycle[1:]))
    return problems


def main(argv: list) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    problems = check(src)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

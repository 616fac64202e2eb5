#!/usr/bin/env python3
"""Holds the include lines under src/ to the layer table of ARCHITECTURE.md: a folder includes
its own headers and those of the folders its row names, and the rows name only folders above
them.

Usage: layers.py [--graph] [ROOT]   (ROOT defaults to the repository this file is in)
Prints each include that breaks the table and exits 1 when there is one; --graph first prints
every folder with the folders it includes and how often."""

import os
import re
import sys

EVERY_FOLDER_ABOVE = "every folder above"
ROW = re.compile(r"^\|\s*`(\w+)/`\s*\|[^|]*\|\s*(.*?)\s*\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
SOURCES = (".h", ".cpp", ".inc")


class TableError(Exception):
    pass


def read_table(text):
    """The layers, lowest first: [(folder, set of folders it may include)]. A row that names a
    folder not above it, or names no folder it knows how to read, is an error."""
    layers = []
    for line in text.splitlines():
        found = ROW.match(line)
        if not found:
            continue
        folder, allowed = found.group(1), found.group(2)
        above = [name for name, _ in layers]
        if folder in above:
            raise TableError("%s/ has two rows" % folder)
        if allowed == EVERY_FOLDER_ABOVE:
            names = set(above)
        elif allowed == "nothing":
            names = set()
        else:
            names = set(re.findall(r"`(\w+)`", allowed))
            if not names or re.sub(r"`\w+`|[,\s]", "", allowed):
                raise TableError("%s/: cannot read %r" % (folder, allowed))
        for name in sorted(names - set(above)):
            raise TableError("%s/ may include %s/, which is not above it" % (folder, name))
        layers.append((folder, names))
    if not layers:
        raise TableError("no layer table")
    return layers


def included_folder(source, path, bracket, name):
    """The folder under src/ that an include of `name` from the file at `path` reaches, or None.
    A quoted name is read from the folder it names (`"audio/song.h"`) or, written relative
    (`"../app/x.h"`), from the file's own folder; a name in angle brackets counts when it names a
    file under src/ (`<app/x.h>` finds it there as the compiler does), not a system header."""
    if bracket == '"' and name.startswith(("./", "../")):
        target = os.path.relpath(os.path.normpath(os.path.join(os.path.dirname(path), name)),
                                 source)
        return None if target.startswith("..") else target.split(os.sep)[0]
    folder = name.split("/")[0] if "/" in name else None
    if folder is None or (bracket == "<" and not os.path.isfile(os.path.join(source, name))):
        return None
    return folder


def includes(root):
    """Every include of a folder's header under src/: (file, line number, folder, included)."""
    source = os.path.join(root, "src")
    for folder in sorted(os.listdir(source)):
        if not os.path.isdir(os.path.join(source, folder)):
            continue
        for directory, _, files in sorted(os.walk(os.path.join(source, folder))):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        found = INCLUDE.match(line)
                        if not found:
                            continue
                        included = included_folder(source, path, found.group(1), found.group(2))
                        if included:
                            yield os.path.relpath(path, root), number, folder, included


def check(root):
    """The breaks of the table, as lines to print; the table's own errors first."""
    try:
        with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
            layers = dict(read_table(f.read()))
    except FileNotFoundError:
        raise TableError("not found") from None
    breaks = []
    folders = sorted(d for d in os.listdir(os.path.join(root, "src"))
                     if os.path.isdir(os.path.join(root, "src", d)))
    for folder in folders:
        if folder not in layers:
            breaks.append("src/%s/ has no row in the layer table" % folder)
    for path, number, folder, included in includes(root):
        if folder not in layers or included == folder or included not in folders:
            continue
        if included not in layers[folder]:
            may = ", ".join(sorted(layers[folder])) or "nothing"
            breaks.append("%s:%d: %s/ includes %s/ (it may include %s)"
                          % (path, number, folder, included, may))
    return breaks


def graph(root):
    counts = {}
    for _, _, folder, included in includes(root):
        if included != folder:
            counts.setdefault(folder, {}).setdefault(included, 0)
            counts[folder][included] += 1
    return ["%s -> %s" % (folder, " ".join("%s(%d)" % item for item in sorted(counts[folder].items())))
            for folder in sorted(counts)]


def main(arguments):
    show = "--graph" in arguments
    rest = [a for a in arguments if a != "--graph"]
    root = rest[0] if rest else os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    if show:
        print("\n".join(graph(root)))
    try:
        breaks = check(root)
    except TableError as error:
        print("ARCHITECTURE.md: %s" % error)
        return 1
    for line in breaks:
        print(line)
    if not breaks:
        print("every include follows the layer table")
    return 1 if breaks else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

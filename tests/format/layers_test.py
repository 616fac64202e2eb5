"""The layer check (layers.py) on small trees made here: what it lets through and what it
catches."""

import os

import pytest

import layers

TABLE = """# Layers

| folder | what it holds | may include |
| --- | --- | --- |
| `base/` | the bottom | nothing |
| `left/` | one side | `base` |
| `right/` | the other side | `base` |
| `top/` | the program | every folder above |
"""


def tree(root, files, table=TABLE):
    with open(os.path.join(root, "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
        f.write(table)
    for folder in ("base", "left", "right", "top"):
        os.makedirs(os.path.join(root, "src", folder), exist_ok=True)
    for path, text in files.items():
        full = os.path.join(root, "src", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return str(root)


@pytest.mark.parametrize("files,breaks", [
    # Down, within the folder, from the top to every folder, and from outside src/: all fine.
    ({"left/a.h": '#include "base/b.h"\n#include "left/c.h"\n#include <vector>\n',
      "top/sub/main.cpp": '#include "left/a.h"\n#include "right/r.h"\n#include "base/b.h"\n',
      "base/b.h": '#include "support/x.h"\n#include "onnxruntime_c_api.h"\n'}, []),
    # Up.
    ({"base/b.h": '#pragma once\n#include "top/t.h"\n'},
     ["src/base/b.h:2: base/ includes top/ (it may include nothing)"]),
    # Sideways, between two folders of one level; with spaces in the directive; in a .inc.
    ({"left/a.cpp": '# include "right/r.h"\n', "right/t.inc": '  #include "left/a.h"\n'},
     ["src/left/a.cpp:1: left/ includes right/ (it may include base)",
      "src/right/t.inc:1: right/ includes left/ (it may include base)"]),
    # A commented include is none; a file that is no source is not read.
    ({"base/b.h": '// #include "top/t.h"\n/* #include "top/t.h" */\n',
      "base/notes.txt": '#include "top/t.h"\n'}, []),
    # A folder the table does not know.
    ({"extra/e.h": '#include "base/b.h"\n'}, ["src/extra/ has no row in the layer table"]),
    # Up in angle brackets, which find the file under src/ too; a system header whose folder
    # shares a name with one under src/ is none of its files.
    ({"top/t.h": "", "base/b.h": "#include <top/t.h>\n#include <top/gtk.h>\n"},
     ["src/base/b.h:1: base/ includes top/ (it may include nothing)"]),
    # Up through a relative name; within the folder it is the folder's own.
    ({"base/sub/b.h": '#include "../../top/t.h"\n#include "../c.h"\n#include "./d.h"\n'},
     ["src/base/sub/b.h:1: base/ includes top/ (it may include nothing)"]),
])
def test_includes_against_the_table(tmp_path, files, breaks):
    assert layers.check(tree(tmp_path, files)) == breaks


@pytest.mark.parametrize("row,error", [
    ("| `side/` | x | `base`, `top` |", "side/ may include top/, which is not above it"),
    ("| `side/` | x | `side` |", "side/ may include side/, which is not above it"),
    ("| `base/` | again | nothing |", "base/ has two rows"),
    ("| `side/` | x | base and top |", "side/: cannot read 'base and top'"),
])
def test_a_table_that_points_up_or_cannot_be_read_is_refused(tmp_path, row, error):
    with pytest.raises(layers.TableError, match="^" + error.replace("(", r"\(") + "$"):
        # The row goes second, above `left/`, `right/` and `top/`.
        base = "| `base/` | the bottom | nothing |\n"
        layers.check(tree(tmp_path, {}, TABLE.replace(base, base + row + "\n")))


def test_a_tree_without_the_table_is_refused(tmp_path, capsys):
    os.makedirs(os.path.join(tmp_path, "src", "base"))
    assert layers.main([str(tmp_path)]) == 1
    assert capsys.readouterr().out == "ARCHITECTURE.md: not found\n"


def test_the_command_exits_1_on_a_break_and_prints_the_graph(tmp_path, capsys):
    root = tree(tmp_path, {"left/a.h": '#include "base/b.h"\n#include "base/c.h"\n'})
    assert layers.main(["--graph", root]) == 0
    assert capsys.readouterr().out.splitlines() == [
        "left -> base(2)", "every include follows the layer table"]
    tree(tmp_path, {"base/b.h": '#include "left/a.h"\n'})
    assert layers.main([root]) == 1


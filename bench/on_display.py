"""What the page's bench scripts share: the test rig's modules on the path, and a display of
their own when there is none (tests/support/run-under-xvfb, which also gives a session
bus)."""

import os
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "ui"))


def ensure(script):
    """Starts `script` again under run-under-xvfb when no display is set; returns otherwise."""
    if os.environ.get("DISPLAY"):
        return
    xvfb = os.path.join(SOURCE, "tests", "support", "run-under-xvfb")
    os.execv(xvfb, [xvfb, sys.executable, os.path.abspath(script), *sys.argv[1:]])

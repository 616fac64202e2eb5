"""The rig's own sizing of the page's viewport, on a stand-in for WebKitWebDriver that behaves
as the engine does on a loaded machine: the window reports its new outer size at once, while
the page's viewport follows a few reads later, and a resize can be lost on its way."""

import pytest
from selenium.common.exceptions import InvalidArgumentException

import page_rig

CHROME = (0, 46)  # what the browser's window adds around the page


class LaggingDriver:
    """The window and the page's viewport. `lag` reads pass before the viewport takes a resize;
    the resizes numbered in `dropped` (from 1) never reach the window."""

    def __init__(self, lag, dropped=()):
        self.lag = lag
        self.dropped = set(dropped)
        self.resizes = 0
        self.outer = (800 + CHROME[0], 600 + CHROME[1])
        self.inner = (800, 600)
        self.pending = None  # [reads left, viewport]

    def get(self, url):
        pass

    def set_window_size(self, width, height):
        if width <= 0 or height <= 0:
            raise InvalidArgumentException("Invalid width value")
        self.resizes += 1
        if self.resizes in self.dropped or (width, height) == self.outer:
            return  # lost, or the size the window has already: nothing changes
        self.outer = (width, height)
        self.pending = [self.lag, (width - CHROME[0], height - CHROME[1])]

    def execute_script(self, script, *args):
        if self.pending is not None:
            self.pending[0] -= 1
            if self.pending[0] < 0:
                self.inner, self.pending = self.pending[1], None
        values = {"innerWidth": self.inner[0], "innerHeight": self.inner[1],
                  "outerWidth": self.outer[0], "outerHeight": self.outer[1]}
        names = script.replace("return", "").strip(" [];").split(",")
        return [values[n.strip()] for n in names]


class NoHost:
    port = 9  # never reached: the stand-in loads nothing


# From a wide window to a narrow one and back, as the layout tests go from one to the next.
@pytest.mark.parametrize("lag, dropped", [(0, ()), (3, ()), (3, (2,)), (3, (1, 2))])
def test_the_pages_viewport_gets_the_size_asked_for(lag, dropped):
    driver = LaggingDriver(lag, dropped)
    page = page_rig.Page(driver)
    try:
        for width, height in [(1280, 820), (520, 700), (950, 820), (1280, 820)]:
            page.open(NoHost(), width=width, height=height, inner=True)
            assert driver.inner == (width, height)
    finally:
        page.stop()

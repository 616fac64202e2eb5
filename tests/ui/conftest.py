"""Fixtures of the page's tests: one browser, one sound sink and one page server per test file;
a fresh host (with folders of its own) per test."""

import shutil
import tempfile

import pytest

import page_rig


@pytest.fixture(scope="module")
def root():
    folder = tempfile.mkdtemp(prefix="sonterra-page-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def sink(root):
    s = page_rig.PulseSink(root)
    yield s
    s.stop()


@pytest.fixture(scope="module")
def page(root):
    driver = page_rig.start_browser()
    page = page_rig.Page(driver)
    yield page
    driver.quit()
    page.stop()


@pytest.fixture
def hosts(root, sink):
    """Starts hosts: hosts(arguments...) -> Host; all of them stop after the test."""
    started = []

    def start(*arguments):
        host = page_rig.Host(root, sink, arguments)
        started.append(host)
        return host

    yield start
    for host in started:
        host.stop()


@pytest.fixture(scope="module")
def asset_host(root, sink):
    """A host that only serves the page's files, for pages on the fake back end."""
    host = page_rig.Host(root, sink)
    yield host
    host.stop()


@pytest.fixture
def fake(page, asset_host):
    return page_rig.Fake(page, asset_host)

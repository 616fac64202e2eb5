"""What the page's tests stand on: a real sonterra-host with folders of its own, a PulseAudio
null sink that plays in real time, a small server in front of the host that can add test
scripts to the page before its own script runs, and WebKitGTK's MiniBrowser driven through
WebKitWebDriver.

Every process started here is stopped by the object that started it.
"""

import http.client
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
HOST_EXE = os.environ.get("SONTERRA_HOST_EXE", "")
MINIBROWSER = os.environ.get(
    "SONTERRA_MINIBROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")


def wait_for(condition, timeout=15.0, step=0.02, what="a condition"):
    """Polls `condition` until it returns something true; its last value. Fails after `timeout`."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def sox_tone(path, seconds, hz=440, rate=44100, volume=0.5, title=None):
    """A stereo sine written by sox; the format follows the extension."""
    args = ["sox", "-R", "-q", "-n", "-r", str(rate), "-c", "2"]
    if title is not None:
        args += ["--comment", "Title=" + title]
    args += [path, "synth", str(seconds), "sine", str(hz), "vol", str(volume)]
    subprocess.run(args, check=True)
    return path


class PulseSink:
    """A private PulseAudio server with one null sink; ALSA's default device is routed to it,
    so that a stream plays in real time."""

    def __init__(self, root):
        self.folder = tempfile.mkdtemp(prefix="pulse-", dir=root)
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.socket = os.path.join(self.folder, "native")
        env = {
            "HOME": self.folder, "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"), "PATH": "/usr/bin:/bin",
        }
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
             "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + self.socket,
             "--load=module-null-sink sink_name=sonterra_null rate=48000 channels=2"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.socket) or self.process.poll() is not None,
                 what="pulseaudio's socket")
        if self.process.poll() is not None:
            raise RuntimeError("pulseaudio ended at start")
        self.asoundrc = os.path.join(self.folder, "asound.conf")
        with open(self.asoundrc, "w") as f:
            f.write('pcm.!default { type pulse server "unix:%s" }\n'
                    'ctl.!default { type pulse server "unix:%s" }\n' % (self.socket, self.socket))

    def environment(self):
        return {"ALSA_CONFIG_PATH": self.asoundrc, "PULSE_SERVER": "unix:" + self.socket,
                "PULSE_CLIENTCONFIG": "/dev/null"}

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Host:
    """A sonterra-host in a sandbox folder of its own: data, instruments, home."""

    def __init__(self, root, sink, arguments=()):
        self.root = tempfile.mkdtemp(prefix="host-", dir=root)
        self.data = os.path.join(self.root, "data")
        for sub in ("data", "instruments", "models", "home"):
            os.mkdir(os.path.join(self.root, sub))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("SONTERRA_") and k not in ("HOME", "XDG_DATA_HOME")
               and k.lower() not in ("https_proxy", "all_proxy", "no_proxy")}
        env.update(sink.environment())
        env.update({
            "SONTERRA_DATA": self.data,
            "SONTERRA_INSTRUMENTS": os.path.join(self.root, "instruments"),
            "SONTERRA_MODELS": os.path.join(self.root, "models"),
            "HOME": os.path.join(self.root, "home"),
            # The status check, ten seconds in, must not reach out for the maker's server: its
            # request goes to a loopback port where nothing listens.
            "https_proxy": "http://127.0.0.1:9",
            "HTTPS_PROXY": "http://127.0.0.1:9",
        })
        self.stderr = open(os.path.join(self.root, "host.stderr"), "wb")
        self.process = subprocess.Popen(
            [HOST_EXE, "--port", "0", *arguments], cwd=self.root, env=env,
            stdout=subprocess.PIPE, stderr=self.stderr)
        line = self.process.stdout.readline().decode()
        prefix = "listening on http://127.0.0.1:"
        if not line.startswith(prefix):
            raise RuntimeError("the host did not start: %r" % line)
        self.port = int(line[len(prefix):])

    def path(self, name):
        return os.path.join(self.root, name)

    def _request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=None if body is None else json.dumps(body),
                               headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def call(self, command, args=None):
        status, body = self._request("POST", "/invoke/" + command, args or {})
        return json.loads(body)

    def ok(self, command, args=None):
        answer = self.call(command, args)
        assert "ok" in answer, "%s failed: %r" % (command, answer)
        return answer["ok"]

    def get(self, path):
        return json.loads(self._request("GET", path)[1])

    def post(self, path, body):
        return json.loads(self._request("POST", path, body)[1])

    def crash_log(self):
        try:
            with open(os.path.join(self.data, "crash.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


class PageServer:
    """Serves the host's page with test scripts of the test's own added before the page's
    script, and passes everything else (commands, events, assets) through to the host."""

    def __init__(self):
        self.upstream = None
        self.scripts = []  # (name, text) added to the page, in this order
        rig = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                rig._serve(self)

            def do_POST(self):
                rig._serve(self)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def use(self, host, scripts=()):
        """The host behind the page, and the test scripts for the next load: names of files in
        this folder, or (name, text) pairs."""
        self.upstream = host
        self.scripts = []
        for s in scripts:
            if isinstance(s, tuple):
                self.scripts.append(s)
            else:
                with open(os.path.join(HERE, s), encoding="utf-8") as f:
                    self.scripts.append((s, f.read()))

    def _serve(self, request):
        try:
            return self._pass(request)
        except (ConnectionError, OSError):
            # The host of a finished test is gone; the page's late requests go nowhere.
            request.close_connection = True
            try:
                return self._send(request, 502, "text/plain", b"no host\n")
            except OSError:
                return None

    def _pass(self, request):
        path = urllib.parse.urlsplit(request.path).path
        if path.startswith("/__test/"):
            name = path[len("/__test/"):]
            for script_name, text in self.scripts:
                if script_name == name:
                    return self._send(request, 200, "text/javascript; charset=utf-8",
                                      text.encode())
            return self._send(request, 404, "text/plain", b"no such test script\n")
        length = int(request.headers.get("Content-Length") or 0)
        body = request.rfile.read(length) if length else None
        upstream = http.client.HTTPConnection("127.0.0.1", self.upstream.port, timeout=600)
        upstream_path = "/index.html" if path in ("/", "/index.html") else request.path
        # The host takes commands from its own origin only: the page's origin is this server's.
        headers = {k: v for k, v in request.headers.items()
                   if k.lower() not in ("host", "connection", "origin", "referer")}
        if request.headers.get("Origin"):
            headers["Origin"] = "http://127.0.0.1:%d" % self.upstream.port
        upstream.request(request.command, upstream_path, body=body, headers=headers)
        response = upstream.getresponse()
        headers = [(k, v) for k, v in response.getheaders()
                   if k.lower() not in ("content-length", "transfer-encoding", "connection")]
        if upstream_path == "/index.html" and response.status == 200:
            page = response.read().decode()
            tags = "".join('<script src="/__test/%s"></script>' % n for n, _ in self.scripts)
            at = page.index('<script src="app.js"')
            page = page[:at] + tags + page[at:]
            return self._send(request, 200, None, page.encode(), headers)
        if response.getheader("Content-Type", "").startswith("text/event-stream"):
            request.send_response(response.status)
            for k, v in headers:
                request.send_header(k, v)
            request.send_header("Connection", "close")
            request.end_headers()
            try:
                while True:
                    chunk = response.read1(65536)
                    if not chunk:
                        break
                    request.wfile.write(chunk)
                    request.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
            finally:
                upstream.close()
            request.close_connection = True
            return None
        data = response.read()
        upstream.close()
        return self._send(request, response.status, None, data, headers)

    def _send(self, request, status, content_type, data, headers=()):
        request.send_response(status)
        names = set()
        for k, v in headers:
            request.send_header(k, v)
            names.add(k.lower())
        if content_type and "content-type" not in names:
            request.send_header("Content-Type", content_type)
        request.send_header("Content-Length", str(len(data)))
        request.end_headers()
        request.wfile.write(data)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def start_browser():
    options = webdriver.WebKitGTKOptions()
    options.binary_location = MINIBROWSER
    options.add_argument("--automation")
    return webdriver.WebKitGTK(executable_path="WebKitWebDriver", options=options)


class Page:
    """The browser on the page, with the few reads and gestures the tests share. Each host's
    page has an origin of its own, so that a page left behind never reaches a later host."""

    def __init__(self, driver):
        self.driver = driver
        self.servers = {}
        self.server = None

    def open(self, host, scripts=(), width=1280, height=820, inner=False):
        """The page in a window of `width` by `height`; `inner` makes that the page's own
        viewport, as in the program's window, which has no browser chrome around the page."""
        self.driver.get("about:blank")
        if id(host) not in self.servers:
            self.servers[id(host)] = PageServer()
        self.server = self.servers[id(host)]
        self.server.use(host, scripts)
        if not inner:
            self.driver.set_window_size(width, height)
        else:
            self._size_viewport(width, height)
        self.driver.get(self.server.url("/"))

    def _size_viewport(self, width, height):
        """The window sized so that the page's own viewport is `width` by `height`. The engine
        reports a window's new outer size at once and the page's viewport some time later, so
        what the window adds around the page is read while no resize is under way (before one
        is asked for, or once a resize has long had time to arrive); a loaded machine can also
        drop a resize on its way to the page, which is then asked for again."""

        def chrome():
            inner_w, inner_h, outer_w, outer_h = self.js(
                "return [innerWidth, innerHeight, outerWidth, outerHeight]")
            return inner_w <= outer_w and inner_h <= outer_h and (outer_w - inner_w,
                                                                   outer_h - inner_h)

        for attempt in range(3):
            added_w, added_h = wait_for(chrome, what="the window's chrome")
            asked = (width + added_w, height + added_h)
            asked_at = [time.monotonic()]

            def reached():
                if self.js("return [innerWidth, innerHeight]") == [width, height]:
                    return True
                if time.monotonic() - asked_at[0] >= 0.5:
                    self.driver.set_window_size(*asked)
                    asked_at[0] = time.monotonic()
                return False

            self.driver.set_window_size(*asked)
            try:
                return wait_for(reached, timeout=10.0, what="the page's size")
            except AssertionError:
                if attempt == 2:
                    raise

    def stop(self):
        for server in self.servers.values():
            server.stop()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        """Runs `script` with its last argument a callback that ends it."""
        return self.driver.execute_async_script(script, *args)

    def until(self, script, timeout=15.0, what=None, *args):
        return wait_for(lambda: self.js(script, *args), timeout, what=what or script)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def started(self, timeout=20.0):
        """Waits until the page's start-up has sent its last command."""
        return self.until("return window.__espiao && window.__espiao.comandos.includes("
                          "'interface_pronta')", timeout, "the end of the start-up")


def catalogue(tag):
    """A language's message catalogue as the program compiles it in (without the English
    texts that fill its gaps)."""
    with open(os.path.join(SOURCE, "src", "i18n", "catalogs", tag + ".json"), encoding="utf-8") as f:
        return json.load(f)


class Fake:
    """The page on the fake back end (falso.js) and the fake clock (relogio_falso.js)."""

    def __init__(self, page, host):
        self.page = page
        self.host = host

    def open(self, width=1280, started=True, height=None, **config):
        """The page on the fake back end; `started` false leaves a start-up held up by a held
        command unchecked. With a `height` the page's viewport is `width` by `height`, as in the
        program's window."""
        config.setdefault("textos", catalogue("en"))
        script = "window.__config = " + json.dumps(config) + ";"
        self.page.open(self.host, [("config.js", script), "relogio_falso.js", "falso.js"],
                       width=width, height=height or 820, inner=height is not None)
        self.advance(0)
        if started:
            assert self.sent("interface_pronta") == 1
        return self

    def js(self, script, *args):
        return self.page.js(script, *args)

    def advance(self, ms, frames=True):
        # WebDriver's own limit on a script is a page timer too, so the fake clock would fire it:
        # long spans go in steps well inside that limit.
        while True:
            step = min(ms, 20000)
            self.page.js_async("__relogio.avancar(arguments[0], {quadros: arguments[1]})"
                               ".then(() => arguments[2]())", step, frames)
            ms -= step
            if ms <= 0:
                break
        assert self.js("return __relogio.erros") == []

    def sent(self, command):
        return self.js("return __falso.vezes(arguments[0])", command)

    def args(self, command):
        return self.js("return __falso.chamadas.filter(c => c.comando === arguments[0])"
                       ".map(c => c.args)", command)

    def set_state(self, **values):
        self.js("Object.assign(__falso.estado, arguments[0])", values)

    def text(self, element_id):
        return self.page.text(element_id)

    def notice(self):
        """The notice's message and hover text (an action's button aside), or None."""
        return self.js("const a = document.getElementById('aviso');"
                       "return a.hidden ? null : [a.firstChild.textContent, a.title]")

    def click(self, element_id):
        self.js("document.getElementById(arguments[0]).click()", element_id)

    def click_row(self, song_id):
        self.js("document.querySelector('button.linha[data-musica=\"' + arguments[0] + '\"]')"
                ".click()", song_id)

    def play_first(self):
        """The first song, loaded and playing."""
        self.advance(32)
        self.click_row(1)
        self.advance(32)
        assert self.js("return __falso.carregada") == 1
        assert self.js("return __falso.estado.playing")

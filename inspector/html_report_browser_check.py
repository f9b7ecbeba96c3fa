#!/usr/bin/env python3
"""kvinspect's HTML page of a medium, in a real browser: headless Chromium
loads the page with no console error, the table holds a row for each launcher
of the JSON report, hostile names stay text, filtering narrows the rows,
sorting orders them, and with scripts off the table is still all there. A
screenshot is kept in --work.

    html_report_browser_check.py --kvinspect KVINSPECT --work DIR
    html_report_browser_check.py --kvinspect KVINSPECT --work DIR --measure MEDIUM

With --measure, no checks: the page of MEDIUM (a folder, made for instance by
bench/make_package_media.py) is written, its size and the time Chromium takes
to load and render it are printed.

Chromium is driven through its DevTools protocol over a pipe; it is started
with a new empty profile and no network of its own. It must be on PATH as
"chromium" (scripts/install-deps.sh installs it): without it the check fails.
"""
import argparse
import base64
import json
import os
import pathlib
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time


class Browser:
    """Headless Chromium over --remote-debugging-pipe, with one page."""

    def __init__(self, chromium, profile):
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()

        def descriptors():
            # Chromium reads fd 3 and writes fd 4; copied out of the way
            # first, since the pipes may be those very numbers.
            reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-extensions", "--user-data-dir=" + profile,
                 "--remote-debugging-pipe", "--window-size=1400,900"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses its sandbox to root
        self.profile = profile
        self.process = subprocess.Popen([chromium, *flags, "about:blank"],
                                        preexec_fn=descriptors, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._next = 0
        self._replies = {}
        self._events = queue.Queue()
        self._lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.errors = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "DOM"):
            self.page(domain + ".enable")
        self.page("Page.setLifecycleEventsEnabled", enabled=True)

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            for message in messages:
                message = json.loads(message)
                if "id" in message:
                    with self._lock:
                        self._replies[message["id"]] = message
                        self._lock.notify_all()
                else:
                    self._heard(message)
                    self._events.put(message)
        with self._lock:
            self._replies[None] = None
            self._lock.notify_all()

    def _heard(self, event):
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.exceptionThrown":
            self.errors.append(params["exceptionDetails"].get("exception", {}).get(
                "description", params["exceptionDetails"].get("text")))
        elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
            self.errors.append(" ".join(str(a.get("value", a.get("description")))
                                        for a in params["args"]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append(params["entry"]["text"])

    def call(self, method, session=None, timeout=60, **params):
        with self._lock:
            self._next += 1
            ident = self._next
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                if None in self._replies:
                    raise RuntimeError("Chromium ended: " + self.process.stderr.read().decode())
                if not self._lock.wait(deadline - time.monotonic()):
                    raise RuntimeError(f"no reply to {method} in {timeout} s")
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def wait_for_load(self, loader, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            event = self._events.get(timeout=max(0.0, deadline - time.monotonic()))
            params = event.get("params", {})
            if (event.get("method") == "Page.lifecycleEvent" and params["name"] == "load" and
                    params["loaderId"] == loader):
                return

    def load(self, url, frames=True):
        """Goes to `url`; the seconds until its load event and (`frames`: this
        asks a script of the page) its first frames."""
        start = time.monotonic()
        self.wait_for_load(self.page("Page.navigate", url=url)["loaderId"])
        loaded = time.monotonic() - start
        if not frames:
            return loaded, loaded
        self.frames()
        return loaded, time.monotonic() - start

    def frames(self):
        """Waits until the page has drawn what it shows now."""
        self.page("Runtime.evaluate", awaitPromise=True, expression=(
            "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))"))

    def value(self, expression):
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self, path, whole_page=True):
        data = self.page("Page.captureScreenshot", format="png",
                         captureBeyondViewport=whole_page)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def write(root, relative, text):
    path = os.path.join(root, *relative.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\r\n") as f:
        f.write(text)


def launcher_image():
    """A small 32-bit Windows GUI program laid out as the launcher is: one
    resource section holding its version block's product name (the layout of
    test_launcher_image.h)."""
    def put(data, at, value, size):
        if len(data) < at + size:
            data.extend(bytes(at + size - len(data)))
        data[at:at + size] = value.to_bytes(size, "little")

    pe, optional, optional_size = 0x40, 0x40 + 24, 96 + 16 * 8
    table, raw, rva = optional + optional_size, 0x200, 0x1000
    image = bytearray(b"MZ")
    put(image, 0x3C, pe, 4)
    image[pe:pe + 4] = b"PE\0\0"
    put(image, pe + 4, 0x014C, 2)
    put(image, pe + 6, 1, 2)
    put(image, pe + 20, optional_size, 2)
    put(image, optional, 0x010B, 2)
    put(image, optional + 60, raw, 4)
    put(image, optional + 68, 2, 2)
    put(image, optional + 92, 16, 4)
    section = bytearray()
    for at, ident, target in ((0x00, 16, 0x80000018), (0x18, 1, 0x80000030), (0x30, 0x409, 0x48)):
        put(section, at + 14, 1, 2)
        put(section, at + 16, ident, 4)
        put(section, at + 20, target, 4)
    block = "VS_VERSION_INFO\0ProductName\0Korvalen package launcher\0".encode("utf-16-le")
    put(section, 0x48, rva + 0x58, 4)
    put(section, 0x4C, len(block), 4)
    section[0x58:0x58 + len(block)] = block
    section.extend(bytes(-len(section) % 0x200))
    put(image, optional + 96 + 16, rva, 4)
    put(image, optional + 96 + 20, len(section), 4)
    image[table:table + 5] = b".rsrc"
    put(image, table + 8, len(section), 4)
    put(image, table + 12, rva, 4)
    put(image, table + 16, len(section), 4)
    put(image, table + 20, raw, 4)
    image.extend(bytes(raw - len(image)))
    return bytes(image + section)


HOSTILE = "<img src=x onerror=alert(1)>.exe"
CODE_NAME = "x\"&'y"
HOSTILE_FOLDER = "korvalen-9-<script>alert(2)<i>-de"


def lay_out_medium(root):
    """Launchers that launch, fail, warn once and warn a dozen times, one
    whose name is markup and one that is no launcher, and an unused package
    folder named as markup."""
    manifest = "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>demo</DPCodeName>\n"
    write(root, "setup\\setup.exe", "installer\n")
    for name in ("prefix-17-acme-de.exe", "prefix-17-acme-fr.exe", "prefix-18-acme-de.exe",
                 "prefix-19-acme-de.exe", "prefix-20-acme-de.exe", "prefix-21-acme-de.exe",
                 "prefix-22-acme-de.exe", HOSTILE):
        with open(os.path.join(root, name), "wb") as f:
            f.write(launcher_image())
    write(root, "prefix-23-acme-de.exe", "not a launcher\n")
    write(root, "korvalen-17-acme-mui\\kvatoms.xml", manifest)
    write(root, "korvalen-19-acme-de\\kvatoms.xml", "<DPCodeName>demo</DPCodeName>\n")
    write(root, "korvalen-20-acme-de\\kvatoms.xml",
          manifest + "<OEM>True</OEM>\n<atom>gone.xml</atom>\n")
    write(root, "korvalen-21-acme-de\\kvatoms.xml",
          manifest + "".join(f"<atom>gone-{i}.xml</atom>\n" for i in range(12)))
    write(root, "korvalen-22-acme-de\\kvatoms.xml",
          manifest.replace("demo", CODE_NAME))
    os.makedirs(os.path.join(root, HOSTILE_FOLDER))


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


# Page scripts for the checks: the rows shown, and one column's texts.
SHOWN = "[...document.querySelectorAll('#launchers tbody tr')].filter(r => !r.hidden).length"


def column(index):
    return (f"[...document.querySelectorAll('#launchers tbody tr')]"
            f".map(r => r.cells[{index}].textContent)")


def filter_to(browser, text):
    browser.value("(() => { const f = document.querySelector('p.filter input');"
                  f" f.value = {json.dumps(text)};"
                  " f.dispatchEvent(new Event('input')); })()")
    return browser.value(SHOWN)


def sort_by(browser, index):
    browser.value(f"document.querySelectorAll('#launchers thead th')[{index}]"
                  ".querySelector('button').click()")
    return browser.value(column(index))


def check(kvinspect, work, chromium):
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)
            print("FAIL:", what, file=sys.stderr)

    medium = os.path.join(work, "medium")
    lay_out_medium(medium)
    page = os.path.join(work, "medium.html")
    done = run([kvinspect, "--media", medium, "--pattern", "*.exe", "--html", page, "--json"])
    expect(done.returncode == 1, f"kvinspect's status {done.returncode}: {done.stderr!r}")
    launchers = json.loads(done.stdout)["launchers"]
    names = [launcher["name"] for launcher in launchers]
    expect(HOSTILE in names and len(names) == 9, f"the JSON report's launchers: {names}")
    unwritable = run([kvinspect, "--media", medium, "--html", os.path.join(work, "no", "x.html")])
    expect(unwritable.returncode == 2 and b"cannot write" in unwritable.stderr,
           f"an unwritable page: {unwritable.returncode} {unwritable.stderr!r}")

    browser = Browser(chromium, os.path.join(work, "profile"))
    try:
        browser.load(pathlib.Path(page).resolve().as_uri())
        if browser.errors:  # the script refused, or failing: nothing more to try
            expect(False, f"console errors on loading: {browser.errors}")
            return 1
        expect(browser.value(column(0)) == names, "the rows are the JSON report's launchers")
        expect(browser.value(SHOWN) == len(names), "every row is shown at first")
        # Markup in names is text: no element was made of it, nothing ran.
        expect(browser.value("document.querySelectorAll('img, i, b').length") == 0,
               "markup from the medium made elements")
        expect(HOSTILE_FOLDER in browser.value(
            "document.getElementById('orphan-folders').textContent"), "the unused folder")
        expect(CODE_NAME in browser.value(column(4)), "the code name as text")
        warnings = browser.value("[...document.querySelectorAll('#warnings tbody tr')]"
                                 ".map(r => [...r.cells].map(c => c.textContent))")
        expect(any(w[1].endswith("kvatoms.xml") and w[2] == "3" and w[3] == "KVI1011" and
                   w[6].startswith("Write true") for w in warnings),
               f"the almost-true warning with its file, line, code and help: {warnings}")

        code = next(launcher["code"] for launcher in launchers
                    if launcher["name"] == "prefix-18-acme-de.exe")
        failing = sum(1 for launcher in launchers if launcher["code"] == code)
        expect(failing >= 2 and filter_to(browser, code.lower()) == failing,
               f"filtering on {code} shows the {failing} launchers that end with it")
        expect(filter_to(browser, "prefix-18-") == 1, "filtering on a name shows its row")
        expect(filter_to(browser, "no such text") == 0, "filtering on nothing shows none")
        expect(filter_to(browser, "") == len(names), "an empty filter shows every row")

        ascending = sort_by(browser, 0)
        expect(ascending == sorted(names, key=str.casefold), f"sorted by name: {ascending}")
        expect(sort_by(browser, 0) == ascending[::-1], "a second click sorts the other way")
        counts = [int(count) for count in sort_by(browser, 7)]
        expect(counts == sorted(counts) and {2, 12} <= set(counts),
               f"sorted by warnings, as numbers: {counts}")
        filter_to(browser, "acme-de")
        browser.screenshot(os.path.join(work, "medium.png"))
        filter_to(browser, "")
        expect(browser.errors == [], f"console errors: {browser.errors}")

        # With scripts off: every row, and no filter (the script did not run).
        browser.page("Emulation.setScriptExecutionDisabled", value=True)
        browser.load(pathlib.Path(page).resolve().as_uri(), frames=False)
        root = browser.page("DOM.getDocument")["root"]["nodeId"]
        rows = browser.page("DOM.querySelectorAll", nodeId=root,
                            selector="#launchers tbody tr")["nodeIds"]
        bars = browser.page("DOM.querySelectorAll", nodeId=root, selector="p.filter")["nodeIds"]
        expect(len(rows) == len(names) and not bars, "with scripts off, the plain table")
        browser.screenshot(os.path.join(work, "medium-without-scripts.png"))
    finally:
        browser.close()
    print(f"screenshots: {work}/medium.png, {work}/medium-without-scripts.png")
    return 1 if failures else 0


def measure(kvinspect, work, chromium, medium):
    page = os.path.join(work, "medium.html")
    start = time.monotonic()
    done = run([kvinspect, "--media", medium, "--html", page, "--quiet"])
    written = time.monotonic() - start
    if done.returncode == 2:
        sys.exit(f"kvinspect: {done.stderr.decode()}")
    browser = Browser(chromium, os.path.join(work, "profile"))
    try:
        browser.load("about:blank")
        loaded, rendered = browser.load(pathlib.Path(page).resolve().as_uri())
        rows = browser.value("document.querySelectorAll('#launchers tbody tr').length")
        start = time.monotonic()
        filter_to(browser, "acme-fr")
        browser.frames()
        filtered = time.monotonic() - start
        filter_to(browser, "")
        start = time.monotonic()
        sort_by(browser, 0)  # by name: the rows come in that order, so a second click
        sort_by(browser, 0)  # reverses them all
        browser.frames()
        sorted_in = time.monotonic() - start
        browser.screenshot(os.path.join(work, "medium.png"), whole_page=False)
        errors = browser.errors
    finally:
        browser.close()
    print(f"page {os.path.getsize(page):,} bytes, {rows} rows; kvinspect {written:.2f} s; "
          f"Chromium: load event {loaded:.2f} s, rendered {rendered:.2f} s; "
          f"filter {filtered:.2f} s, sort twice {sorted_in:.2f} s; console errors {len(errors)}")
    return 1 if errors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvinspect", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--measure", metavar="MEDIUM")
    args = parser.parse_args()
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium is not on PATH: run scripts/install-deps.sh", file=sys.stderr)
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if args.measure:
        return measure(args.kvinspect, args.work, chromium, args.measure)
    return check(args.kvinspect, args.work, chromium)


if __name__ == "__main__":
    sys.exit(main())

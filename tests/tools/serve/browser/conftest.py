"""Fixtures of the browser tests: one "vlmip serve" of the built-in phantom and one headless
Chromium for the whole run, and a fresh page (its own browser context, so no cookie carries
over) for each test. VLMIP_EXECUTABLE names the vlmip to test (default: build/rel's)."""

import os
import pathlib
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from devtools import HANG, Browser  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[4]

# Records every "frameshown" and "pickshown" of the page, so that a test waits for the one its
# action brings, even when it comes before the test starts waiting.
RECORDER = """
window.__shown = { frameshown: [], pickshown: [] };
for (const kind of Object.keys(window.__shown)) {
  window.addEventListener(kind, (event) => window.__shown[kind].push(event.detail));
}
window.__waitFor = (kind, after, test) => new Promise((resolve) => {
  const check = () => {
    const found = window.__shown[kind].slice(after).find(test);
    if (found) { window.removeEventListener(kind, check); resolve(found); }
  };
  window.addEventListener(kind, check);
  check();
});
"""


class Server:
    def __init__(self, executable, inputs):
        self.process = subprocess.Popen([executable, "serve", *inputs, "--port", "0"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()  # the one line with the address and the token
        if not line.startswith("http://"):
            self.process.kill()
            raise RuntimeError("vlmip serve did not start: " + line + self.process.stderr.read())
        self.url = line
        self.base, self.token = line.split("?token=")

    def get(self, path, token=True):
        """(status, content type, body) of GET path, with the token as a header unless told not."""
        request = urllib.request.Request(self.base + path.lstrip("/"))
        if token:
            request.add_header("X-Vlmip-Token", self.token)
        try:
            with urllib.request.urlopen(request, timeout=HANG) as reply:
                return reply.status, reply.headers.get("Content-Type"), reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Content-Type"), error.read()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=HANG)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture(scope="session")
def vlmip():
    executable = os.environ.get("VLMIP_EXECUTABLE", str(ROOT / "build/rel/tools/vlmip/vlmip"))
    if not os.access(executable, os.X_OK):
        pytest.fail("no vlmip at %s (set VLMIP_EXECUTABLE)" % executable)
    return executable


@pytest.fixture(scope="session")
def study(vlmip):
    folder = tempfile.mkdtemp(prefix="vlmip-browser-")
    path = os.path.join(folder, "phantom.nii.gz")
    subprocess.run([vlmip, "phantom", "--out", path], check=True, stdout=subprocess.DEVNULL)
    return path


@pytest.fixture(scope="session")
def server(vlmip, study):
    running = Server(vlmip, [study])
    yield running
    running.close()


@pytest.fixture(scope="session")
def browser():
    running = Browser()
    yield running
    running.close()


@pytest.fixture
def page(browser):
    opened = browser.new_page()
    opened.add_script(RECORDER)
    yield opened
    opened.close()

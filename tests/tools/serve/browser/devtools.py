"""A small client of Chromium's DevTools protocol, enough to drive the page of "vlmip serve":
Debian's headless Chromium launched on a fresh profile, pages opened in their own browser
contexts (no cookies shared), scripts evaluated, input dispatched and screenshots taken. Every
wait is for an event or an answer, bounded only by a generous timeout that a hang reaches."""

import base64
import json
import os
import shutil
import subprocess
import tempfile

import websocket

HANG = 60.0  # seconds: only a hang waits this long


class DevToolsError(RuntimeError):
    pass


class Browser:
    """Headless Chromium with one DevTools connection to the browser."""

    def __init__(self, executable="/usr/bin/chromium", window=(1100, 800)):
        self.profile = tempfile.mkdtemp(prefix="vlmip-chromium-")
        arguments = [
            executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
            "--window-size=%d,%d" % window, "--force-color-profile=srgb", "--hide-scrollbars",
            "--disable-extensions", "--mute-audio",
        ]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        arguments.append("about:blank")
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        address = None
        seen = []
        for line in self.process.stderr:  # Chromium names its DevTools address on standard error
            seen.append(line)
            if line.startswith("DevTools listening on "):
                address = line.split(" ", 3)[3].strip()
                break
        if address is None:
            self.close()
            raise DevToolsError("Chromium did not start:\n" + "".join(seen[-20:]))
        self.socket = websocket.create_connection(address, timeout=HANG, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session is not None:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise DevToolsError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_for_event(self, method, session=None, predicate=lambda params: True):
        """The first event of method (for session) that predicate accepts, kept or arriving."""
        while True:
            for i, event in enumerate(self.events):
                if event["method"] == method and event.get("sessionId") == session and predicate(event["params"]):
                    del self.events[i]
                    return event["params"]
            reply = json.loads(self.socket.recv())
            if "method" in reply:
                self.events.append(reply)

    def new_page(self):
        context = self.call("Target.createBrowserContext")["browserContextId"]
        target = self.call("Target.createTarget", url="about:blank", browserContextId=context)["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        return Page(self, session, target, context)

    def close(self):
        try:
            if getattr(self, "socket", None) is not None:
                self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=HANG)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, browser, session, target, context):
        self.browser = browser
        self.session = session
        self.target = target
        self.context = context
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Network.enable")

    def call(self, method, **params):
        return self.browser.call(method, session=self.session, **params)

    def wait_for_event(self, method, predicate=lambda params: True):
        return self.browser.wait_for_event(method, self.session, predicate)

    def add_script(self, source):
        """Runs source in every document this page loads, before the page's own scripts."""
        self.call("Page.addScriptToEvaluateOnNewDocument", source=source)

    def navigate(self, url):
        """Loads url and returns the HTTP status of its document."""
        frame = self.call("Page.navigate", url=url)
        if "errorText" in frame:
            raise DevToolsError("cannot load %s: %s" % (url, frame["errorText"]))
        response = self.wait_for_event("Network.responseReceived",
                                       lambda p: p.get("type") == "Document" and p.get("loaderId") == frame.get("loaderId"))
        self.wait_for_event("Page.loadEventFired")
        return response["response"]["status"]

    def evaluate(self, expression):
        """The value of expression, awaited when it is a promise."""
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise DevToolsError("%s: %s" % (expression, json.dumps(result["exceptionDetails"])[:2000]))
        return result["result"].get("value")

    def mouse(self, kind, x, y, button="left", buttons=0, modifiers=0, click_count=0, **extra):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button, buttons=buttons,
                  modifiers=modifiers, clickCount=click_count, **extra)

    def drag(self, start, end, steps=10):
        (x0, y0), (x1, y1) = start, end
        self.mouse("mousePressed", x0, y0, buttons=1, click_count=1)
        for i in range(1, steps + 1):
            self.mouse("mouseMoved", x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, buttons=1)
        self.mouse("mouseReleased", x1, y1, click_count=1)

    def click(self, x, y):
        self.mouse("mousePressed", x, y, buttons=1, click_count=1)
        self.mouse("mouseReleased", x, y, click_count=1)

    def wheel(self, x, y, delta_y, modifiers=0):
        self.mouse("mouseWheel", x, y, button="none", deltaX=0, deltaY=delta_y, modifiers=modifiers)

    def screenshot(self, clip):
        """A PNG of the page's pixels in clip {x, y, width, height} (CSS pixels, scale 1)."""
        data = self.call("Page.captureScreenshot", format="png", fromSurface=True,
                         clip=dict(clip, scale=1))["data"]
        return base64.b64decode(data)

    def close(self):
        self.browser.call("Target.closeTarget", targetId=self.target)
        self.browser.call("Target.disposeBrowserContext", browserContextId=self.context)

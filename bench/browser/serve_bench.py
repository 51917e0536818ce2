#!/usr/bin/python3
"""Figures of "vlmip serve" in Debian's headless Chromium, on loopback: the tool's time to read
the study against the page's first frame, the time from a drag event to its frame painted
(performance marks of the page, once the turn is projected), the frames a second of the cine
played, and eight pages dragging at once (frames each, latency, the server's memory).

    bench/browser/serve_bench.py [--vlmip build/rel/tools/vlmip/vlmip] [--study FILE]
                                 [--screenshot docs/serve.png]

Without --study it makes a 512 x 512 x 256 CT from the built-in phantom (256 x 256 x 192,
each voxel repeated across x and y, slices taken nearest), the size the figures are quoted for.
A benchmark, not a test: it paces the drag like a mouse (an event every 16 ms) and prints."""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/tools/serve/browser"))

from conftest import RECORDER, Server  # noqa: E402
from devtools import Browser  # noqa: E402

EVENT_INTERVAL = 0.016  # seconds between drag events, a mouse's 60 Hz
PIXELS_PER_DEGREE = 3


def make_study(vlmip, folder):
    import nibabel
    import numpy

    phantom = os.path.join(folder, "phantom.nii.gz")
    subprocess.run([vlmip, "phantom", "--out", phantom], check=True, stdout=subprocess.DEVNULL)
    image = nibabel.load(phantom)
    voxels = numpy.asanyarray(image.dataobj).astype(numpy.int16)
    slices = numpy.round(numpy.arange(256) * (voxels.shape[2] - 1) / 255).astype(int)
    big = numpy.repeat(numpy.repeat(voxels, 2, axis=0), 2, axis=1)[:, :, slices]
    affine = image.affine.copy()
    affine[:3, 0] /= 2
    affine[:3, 1] /= 2
    affine[:3, 2] *= voxels.shape[2] / 256
    out = nibabel.Nifti1Image(big, affine)
    out.header.set_xyzt_units("mm")
    path = os.path.join(folder, "ct-512x512x256.nii.gz")
    nibabel.save(out, path)
    return path


def read_time(vlmip, study, folder):
    """The tool's own time to read the study (cine --timings), in milliseconds: the best of three."""
    times = []
    for _ in range(3):
        out = subprocess.run([vlmip, "cine", study, "--angles", "0:1:1", "--frames", os.path.join(folder, "f"),
                              "--no-annotations", "--timings"], check=True, capture_output=True, text=True).stdout
        times.append(float(re.search(r"^\s*input\s+([0-9.]+) ms", out, re.M).group(1)))
    return min(times)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def open_page(browser, server, size):
    page = browser.new_page()
    page.add_script(RECORDER)
    page.navigate("%s&size=%s" % (server.url, size))
    page.evaluate("window.__waitFor('frameshown', 0, (d) => d.lossless)")
    return page


def wait_for_turn(page):
    """Asks for still frames until one says the whole turn is projected."""
    return page.evaluate("""new Promise((resolve) => {
        const check = (e) => {
          if (e.detail.projected >= e.detail.turn) { removeEventListener('frameshown', check); resolve(e.detail); }
          else setTimeout(() => window.vlmip.request(true), 20);
        };
        addEventListener('frameshown', check);
        window.vlmip.request(true);
      })""")


def centre_of(page):
    box = page.evaluate("(() => { const r = document.getElementById('frame').getBoundingClientRect();"
                        " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    return box


def drag_latencies(pages, degrees):
    """Drags every page by degrees, one degree an event, all pages in step; returns each page's
    latencies (ms) and frames shown."""
    starts = []
    for page in pages:
        x, y = centre_of(page)
        page.evaluate("window.vlmip.stats.latencies.length = 0")
        before = page.evaluate("window.__shown.frameshown.length")
        page.mouse("mousePressed", x, y, buttons=1, click_count=1)
        starts.append((x, y, before))
    for step in range(1, degrees + 1):
        due = time.monotonic() + EVENT_INTERVAL
        for page, (x, y, _) in zip(pages, starts):
            page.mouse("mouseMoved", x + step * PIXELS_PER_DEGREE, y, buttons=1)
        time.sleep(max(0.0, due - time.monotonic()))
    results = []
    for page, (x, y, before) in zip(pages, starts):
        last = page.evaluate("window.vlmip.state.angle")
        page.evaluate("window.__waitFor('frameshown', %d, (d) => d.angle === %d)" % (before, last))
        page.mouse("mouseReleased", x + degrees * PIXELS_PER_DEGREE, y, click_count=1)
        page.evaluate("window.__waitFor('frameshown', %d, (d) => d.lossless)" % before)
        latencies = page.evaluate("window.vlmip.stats.latencies.slice()")
        frames = page.evaluate("window.__shown.frameshown.length") - before
        results.append((latencies, frames))
    return results


def memory_of(pid):
    status = pathlib.Path("/proc/%d/status" % pid).read_text()
    rss = int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1)) / 1024
    peak = int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1)) / 1024
    return rss, peak


def cine_fps(page, frames=150):
    before = page.evaluate("window.__shown.frameshown.length")
    page.evaluate("document.getElementById('play').click()")
    shown = page.evaluate("window.__waitFor('frameshown', %d, () => window.__shown.frameshown.length >= %d)"
                          % (before, before + frames + 10))
    page.evaluate("document.getElementById('play').click()")
    times = page.evaluate("window.__shown.frameshown.slice(%d, %d).map((d) => d.time)" % (before + 10, before + frames + 10))
    del shown
    return (len(times) - 1) / ((times[-1] - times[0]) / 1000)


def screenshot(browser, server, path):
    page = browser.new_page()
    page.add_script(RECORDER)
    page.call("Emulation.setDeviceMetricsOverride", width=1100, height=760, deviceScaleFactor=1, mobile=False)
    page.navigate(server.url)
    page.evaluate("window.__waitFor('frameshown', 0, (d) => d.lossless)")
    x, y = centre_of(page)
    before = page.evaluate("window.__shown.frameshown.length")
    page.drag((x, y), (x + 105, y), steps=15)
    page.evaluate("window.__waitFor('frameshown', %d, (d) => d.lossless)" % before)
    picks = page.evaluate("window.__shown.pickshown.length")
    page.click(x + 12, y - 40)
    page.evaluate("window.__waitFor('pickshown', %d, () => true)" % picks)
    data = page.call("Page.captureScreenshot", format="png")["data"]
    import base64
    pathlib.Path(path).write_bytes(base64.b64decode(data))
    labels = page.evaluate("window.vlmip.stats.lastHeader.labels")
    page.close()
    return labels


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vlmip", default=str(ROOT / "build/rel/tools/vlmip/vlmip"))
    parser.add_argument("--study")
    parser.add_argument("--degrees", type=int, default=240, help="degrees of each timed drag")
    parser.add_argument("--screenshot", help="also write a screenshot of the page here")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vlmip-bench-")
    study = args.study or make_study(args.vlmip, folder)
    read_ms = read_time(args.vlmip, study, folder)
    server = Server(args.vlmip, [study, "--modality", "CT"])
    browser = Browser()
    try:
        if args.screenshot:
            # Of the built-in phantom, as "vlmip serve" without INPUT shows it.
            phantom = Server(args.vlmip, [])
            try:
                labels = screenshot(browser, phantom, args.screenshot)
            finally:
                phantom.close()
            print("screenshot: %s (orientation letters %s)" % (args.screenshot, labels))
        page = open_page(browser, server, "512x512")
        first = page.evaluate("performance.getEntriesByName('first-frame')[0].startTime")
        print("study: %s" % page.evaluate("document.getElementById('study').selectedOptions[0].textContent"))
        print("first frame: %.0f ms after navigation; the tool reads the study in %.0f ms (budget %.0f ms)"
              % (first, read_ms, read_ms + 500))
        turn = wait_for_turn(page)
        print("turn projected: %d of %d folded angles" % (turn["projected"], turn["turn"]))
        [(latencies, frames)] = drag_latencies([page], args.degrees)
        print("drag to painted, 512 x 512, one client: median %.1f ms, 95th percentile %.1f ms, max %.1f ms"
              " (%d events, %d frames shown)" % (statistics.median(latencies), percentile(latencies, 95),
                                                 max(latencies), len(latencies), frames))
        print("cine play, 512 x 512: %.1f frames a second" % cine_fps(page))
        page.close()

        rss, peak = memory_of(server.process.pid)
        print("server memory before the load: %.0f MB resident, peak %.0f MB" % (rss, peak))
        for label, sizes, slabs in [("same settings", ["512x512"] * 8, [None] * 8),
                                    ("each its own slab", ["512x512"] * 8, [20 + 4 * i for i in range(8)])]:
            pages = [open_page(browser, server, size) for size in sizes]
            for page, slab in zip(pages, slabs):
                if slab:
                    before = page.evaluate("window.__shown.frameshown.length")
                    page.evaluate("window.vlmip.state.slab = %d; window.vlmip.request(true)" % slab)
                    page.evaluate("window.__waitFor('frameshown', %d, (d) => d.lossless)" % before)
            results = drag_latencies(pages, 120)
            everything = [value for latencies, _ in results for value in latencies]
            rss, peak = memory_of(server.process.pid)
            print("8 clients dragging (%s): frames each %s; drag to painted median %.1f ms, 95th percentile %.1f ms;"
                  " server %.0f MB resident, peak %.0f MB"
                  % (label, [frames for _, frames in results], statistics.median(everything),
                     percentile(everything, 95), rss, peak))
            for page in pages:
                page.close()
    finally:
        browser.close()
        server.close()


if __name__ == "__main__":
    main()

"""The page of "vlmip serve" in Debian's headless Chromium: what it shows is what the API
serves, pixel for pixel, and the mouse and the controls do what they say. Each test waits for
the page's own "frameshown" (or "pickshown") event, never for a time."""

import json
import urllib.parse

import pngimage

SIZE = (320, 288)  # the frame the page asks for (?size=), small to keep the tests quick
PIXELS_PER_DEGREE = 3  # the page's drag: one degree per three pixels


def open_page(page, server):
    status = page.navigate("%s&size=%dx%d" % (server.url, *SIZE))
    assert status == 200
    return wait_for_frame(page, 0, lambda d: d["lossless"])


def frames_so_far(page):
    return page.evaluate("window.__shown.frameshown.length")


def wait_for_frame(page, after, test_source):
    """The first frame shown after the first `after` ones for which the JavaScript test holds."""
    source = test_source if isinstance(test_source, str) else "(d) => d.lossless"
    return page.evaluate("window.__waitFor('frameshown', %d, %s)" % (after, source))


def canvas_box(page):
    return page.evaluate("(() => { const r = document.getElementById('frame').getBoundingClientRect();"
                         " return {x: r.left, y: r.top, width: r.width, height: r.height}; })()")


def shown_levels(page):
    """The grey levels of the picture area of a screenshot, the overlay hidden."""
    if page.evaluate("window.vlmip.state.overlay"):
        page.evaluate("document.getElementById('overlay-toggle').click()")
    box = canvas_box(page)
    width, height, levels = pngimage.grey_levels(page.screenshot(box))
    return (width, height), levels


def served_levels(server, query):
    status, kind, body = server.get("/api/frame?" + query)
    assert (status, kind) == (200, "image/png"), body[:200]
    width, height, levels = pngimage.grey_levels(body)
    return (width, height), levels


def assert_shows_served_frame(page, server, shown):
    size, levels = shown_levels(page)
    served_size, served = served_levels(server, shown["query"])
    assert size == served_size == (shown["width"], shown["height"])
    assert levels == served, "the screenshot differs from /api/frame?" + shown["query"]
    return levels


def parameters_of(shown):
    return dict(urllib.parse.parse_qsl(shown["query"]))


def test_the_picture_area_is_the_frame_the_api_serves(page, server):
    shown = open_page(page, server)
    assert (shown["width"], shown["height"]) == SIZE
    assert parameters_of(shown)["angle"] == "0"
    levels = assert_shows_served_frame(page, server, shown)
    assert max(levels) > 200 and min(levels) == 0  # vessels and bone bright, air black


def test_a_drag_turns_the_view_by_one_degree_per_three_pixels(page, server):
    open_page(page, server)
    box = canvas_box(page)
    centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
    for pixels, angle in [(90, 30), (-45, 15)]:  # the second drag starts where the first ended
        before = frames_so_far(page)
        page.drag(centre, (centre[0] + pixels, centre[1]), steps=9)
        shown = wait_for_frame(page, before, "(d) => d.lossless")
        assert shown["angle"] == angle
        assert parameters_of(shown)["angle"] == str(angle)
        # Frames were shown while the drag went on, JPEGs of the angles passed.
        passed = page.evaluate("window.__shown.frameshown.slice(%d).filter((d) => !d.lossless).length" % before)
        assert passed >= 1
        assert_shows_served_frame(page, server, shown)


def test_a_click_shows_the_pick_the_api_returns(page, server):
    shown = open_page(page, server)
    box = canvas_box(page)
    x, y = 160, 100  # a frame pixel over the aorta of the phantom
    before = page.evaluate("window.__shown.pickshown.length")
    page.click(box["x"] + x + 0.5, box["y"] + y + 0.5)
    picked = page.evaluate("window.__waitFor('pickshown', %d, () => true)" % before)["pick"]
    status, kind, body = server.get("/api/pick?%s&x=%d&y=%d" % (shown["query"], x, y))
    assert (status, kind) == (200, "application/json")
    assert picked == json.loads(body)
    assert picked["hit"] and picked["at"] == [x, y]
    text = page.evaluate("document.getElementById('pick').textContent")
    assert "voxel (%s)" % ", ".join(map(str, picked["index"])) in text
    assert "%s HU" % picked["value"] in text


def test_the_mode_and_slab_controls_change_the_frame(page, server):
    shown = open_page(page, server)
    mip = assert_shows_served_frame(page, server, shown)
    seen = [mip]
    box = canvas_box(page)
    centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
    steps = [
        ("document.querySelector('[data-mode=minip]').click()", {"mode": "minip"}),
        ("document.querySelector('[data-mode=aip]').click()", {"mode": "aip"}),
        ("document.querySelector('[data-mode=mip]').click()", {"mode": "mip"}),
        ("document.getElementById('slab-thicker').click()", {"mode": "mip", "slab": "10"}),
        (None, {"mode": "mip", "slab": "12"}),  # Shift and the wheel: 2 mm thicker
    ]
    for action, expected in steps:
        before = frames_so_far(page)
        if action:
            page.evaluate(action)
        else:
            page.wheel(*centre, delta_y=-100, modifiers=8)
        test = "(d) => d.lossless && %s" % " && ".join(
            "new URLSearchParams(d.query).get('%s') === '%s'" % item for item in expected.items())
        shown = wait_for_frame(page, before, test)
        if "slab" not in expected:
            assert "slab" not in parameters_of(shown)
        levels = assert_shows_served_frame(page, server, shown)
        if expected != {"mode": "mip"}:
            assert all(levels != other for other in seen), "the frame of %s did not change" % expected
        seen.append(levels)


def test_without_the_token_the_page_and_the_api_answer_403(page, server):
    assert page.navigate(server.base) == 403
    assert "access token" in page.evaluate("document.body.textContent")
    for path in ["/", "/index.html", "/app.js", "/api/studies", "/api/frame?angle=0", "/api/pick?x=1&y=1",
                 "/api/cine?format=gif", "/api/view", "/nothing"]:
        status, kind, body = server.get(path, token=False)
        assert (status, kind) == (403, "application/json"), path
        assert "access token" in json.loads(body)["error"]
    # A wrong token of the right length is refused too.
    status, _, _ = server.get("/api/studies?token=" + "0" * len(server.token), token=False)
    assert status == 403
    # In the browser, the page's WebSocket without the cookie is refused.
    closed = page.evaluate("new Promise((resolve) => { const s = new WebSocket(location.origin.replace('http', 'ws')"
                           " + '/api/view'); s.onopen = () => resolve('open'); s.onclose = () => resolve('closed'); })")
    assert closed == "closed"

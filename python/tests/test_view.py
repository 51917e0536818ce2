"""Views: frames byte for byte as the tool draws them, values, picks as the tool picks."""

from __future__ import annotations

import nibabel as nib
import numpy as np
import pytest

import vlmip
from conftest import CH2, tool_frames, tool_pick

ANGLES = "0:360:45"  # 0, 45, ..., 315: both halves of the turn, mirrored ones too


def angles_of(text: str):
    first, last, step = map(int, text.split(":"))
    return list(range(first, last, step))


@pytest.fixture(scope="module")
def phantom() -> vlmip.Study:
    return vlmip.phantom()


@pytest.fixture(scope="module")
def sagittal_ch2(tmp_path_factory):
    """ch2 stored as a sagittal stack: its slices run from right to left, so that the view lays it
    out anew to turn it about the head-foot axis."""
    image = nib.load(str(CH2))
    data = np.asanyarray(image.dataobj)
    stack = np.ascontiguousarray(np.transpose(data, (1, 2, 0)))  # (j, k, i): slices along x
    permute = np.zeros((4, 4))
    permute[1, 0] = permute[2, 1] = permute[0, 2] = permute[3, 3] = 1  # new (a, b, c) = old (c, a, b)
    sagittal = nib.Nifti1Image(stack, image.affine @ permute)
    path = tmp_path_factory.mktemp("sagittal") / "ch2-sagittal.nii.gz"
    nib.save(sagittal, str(path))
    return path


def assert_frames_equal(view: vlmip.View, expected, angles):
    assert len(expected) == len(angles)
    for angle, frame in zip(angles, expected):
        rendered = view.render(angle)
        assert rendered.shape == frame.shape
        different = int(np.count_nonzero(rendered != frame))
        assert different == 0, f"{different} pixels differ at {angle} degrees"


@pytest.mark.parametrize(
    "options, tool_options",
    [
        ({}, []),
        ({"size": (300, 200), "zoom": 1.5, "pan": (12, -7)}, ["--size", "300x200", "--zoom", "1.5", "--pan", "12,-7"]),
        ({"flip": True, "window": (120, 60)}, ["--flip", "--window", "120", "--level", "60"]),
        ({"axis": "left-right"}, ["--axis", "left-right"]),
    ],
    ids=["default", "viewport", "flipped window", "left-right"],
)
def test_ch2_frames_are_the_tools(tmp_path, tool, ch2, options, tool_options):
    expected = tool_frames(tool, tmp_path, [CH2], ANGLES, *tool_options)
    assert_frames_equal(ch2.view(**options), expected, angles_of(ANGLES))


def test_a_sagittal_copy_turns_as_the_tool_turns_it(tmp_path, tool, sagittal_ch2):
    expected = tool_frames(tool, tmp_path, [sagittal_ch2], ANGLES)
    study = vlmip.open(sagittal_ch2)
    assert_frames_equal(study.view(), expected, angles_of(ANGLES))
    # nibabel's image of the same file draws the same frames.
    assert_frames_equal(vlmip.Study.from_nibabel(nib.load(str(sagittal_ch2))).view(), expected, angles_of(ANGLES))
    # and so does ch2 itself: the layout is the view's business.
    assert_frames_equal(vlmip.open(CH2).view(), expected, angles_of(ANGLES))


@pytest.mark.parametrize(
    "options, tool_options",
    [
        ({"mode": "mip"}, []),
        ({"mode": "minip"}, ["--mode", "minip"]),
        ({"mode": "aip"}, ["--mode", "aip"]),
        ({"mode": "mip", "slab": 40.0}, ["--slab", "40"]),
        ({"mode": "aip", "slab": 30.0, "slab_offset": 25.0}, ["--mode", "aip", "--slab", "30", "--slab-offset", "25"]),
        ({"crop": ((40, 200), (30, 220), (20, 150))}, ["--crop", "40:200,30:220,20:150"]),
        ({"mode": "minip", "crop": (0, 255, 100, 180, 0, 191)}, ["--mode", "minip", "--crop", "0:255,100:180,0:191"]),
        ({"crop_mm": (-60, 60, -80, 40, -100, 100)}, ["--crop-mm", "-60:60,-80:40,-100:100"]),
        ({"window": "angio"}, ["--preset", "angio"]),
    ],
    ids=["mip", "minip", "aip", "slab", "offset aip slab", "crop", "minip crop", "crop mm", "preset"],
)
def test_phantom_frames_are_the_tools(tmp_path, tool, phantom, options, tool_options):
    expected = tool_frames(tool, tmp_path, [], "0:360:90", *tool_options)
    assert_frames_equal(phantom.view(**options), expected, angles_of("0:360:90"))


@pytest.mark.parametrize(
    "options, tool_options",
    [
        ({"mode": "mida"}, ["--mode", "mida"]),
        ({"mode": "mida", "mida_gamma": -0.5, "mida_window": (200, 400), "slab": 60.0},
         ["--mode", "mida", "--mida-gamma", "-0.5", "--mida-window", "200,400", "--slab", "60"]),
        ({"mode": "lmip", "lmip_threshold": 300.0, "sampling": "nearest"},
         ["--mode", "lmip", "--lmip-threshold", "300", "--sampling", "nearest"]),
        ({"mode": "depth"}, ["--mode", "depth"]),
        ({"mode": "depth", "crop": ((40, 200), (30, 220), (20, 150)), "window": "angio"},
         ["--mode", "depth", "--crop", "40:200,30:220,20:150", "--preset", "angio"]),
    ],
    ids=["mida", "mida gamma slab", "lmip threshold", "depth", "depth crop preset"],
)
def test_phantom_frames_read_front_to_back_are_the_tools(tmp_path, tool, phantom, options, tool_options):
    expected = tool_frames(tool, tmp_path, [], "0:360:90", "--size", "160x128", *tool_options)
    view = phantom.view(size=(160, 128), **options)
    assert_frames_equal(view, expected, angles_of("0:360:90"))
    if options["mode"] == "depth":
        assert view.render(0).shape == (128, 160, 3) and view.render(0).dtype == np.uint8


def test_depth_values_are_the_maximum_and_the_millimetres_to_its_voxel(phantom):
    view = phantom.view(size=(160, 128), mode="depth")
    maximum, depth = view.render(30, values=True)
    assert maximum.dtype == depth.dtype == np.float32 and maximum.shape == depth.shape == (128, 160)
    np.testing.assert_array_equal(maximum, phantom.view(size=(160, 128)).render(30, values=True))
    shown = ~np.isnan(depth)
    assert shown.any() and np.isnan(depth[np.isnan(maximum)]).all()
    extent = view.depth_extent(30)
    assert 0 < extent and (depth[shown] >= 0).all() and (depth[shown] <= extent).all()
    assert view.depth_extent(210) == pytest.approx(extent), "half a turn on, the same depth from the other face"
    rgb = view.render(30)
    assert rgb._repr_png_()[:8] == b"\x89PNG\r\n\x1a\n", "an RGB frame shows itself in a notebook"


def test_values_are_the_pictures_physical_values_and_nan_off_the_volume(phantom):
    view = phantom.view(size=(320, 240))
    values = view.render(30, values=True)
    frame = view.render(30)
    assert values.dtype == np.float32 and values.shape == (240, 320)
    off = np.isnan(values)
    assert off.any() and not off.all()
    assert (frame[off] == 0).all(), "no ray, no light"
    width, level = view.window
    inside = values[~off]
    assert inside.min() >= -1024 and inside.max() <= 3071
    # The window maps the values to the grey levels: brighter values never get darker bytes.
    order = np.argsort(inside)
    assert (np.diff(frame[~off][order].astype(int)) >= 0).all()
    assert width > 0 and np.isfinite(level)


def test_results_own_the_librarys_buffer():
    view = vlmip.Study.from_array(np.arange(8 * 9 * 10, dtype=np.uint16).reshape(8, 9, 10)).view(size=(64, 48))
    frame = view.render(10)
    values = view.render(10, values=True)
    for result in (frame, values):
        assert result.flags.c_contiguous
        assert result.base is not None and not isinstance(result.base, bytes)
    assert isinstance(frame, vlmip.Frame) and frame.dtype == np.uint8
    again = view.render(10)
    assert not np.shares_memory(frame, again), "each render hands out a buffer of its own"
    np.testing.assert_array_equal(frame, again)


@pytest.mark.parametrize(
    "angle, at, options, tool_options",
    [
        (30, (256, 200), {}, []),
        (200, (300, 260), {}, []),
        (0, (0, 0), {}, []),  # the corner: no ray meets the volume
        (75, (250, 250), {"mode": "minip", "slab": 40.0}, ["--mode", "minip", "--slab", "40"]),
        (120, (240, 300), {"mode": "aip"}, ["--mode", "aip"]),
        (45, (260, 256), {"crop": ((40, 200), (30, 220), (20, 150)), "zoom": 2.0},
         ["--crop", "40:200,30:220,20:150", "--zoom", "2"]),
        (30, (256, 220), {"mode": "lmip", "lmip_threshold": 200.0}, ["--mode", "lmip", "--lmip-threshold", "200"]),
        (210, (250, 240), {"mode": "mida", "mida_gamma": 0.5}, ["--mode", "mida", "--mida-gamma", "0.5"]),
        (200, (256, 200), {"mode": "depth"}, ["--mode", "depth"]),
    ],
)
def test_picks_are_the_tools(tool, phantom, angle, at, options, tool_options):
    expected = tool_pick(tool, "--angle", angle, "--at", f"{at[0]},{at[1]}", *tool_options)
    hit = phantom.view(**options).pick(angle, *at)
    assert hit.hit == expected["hit"]
    assert list(hit.index) == expected["index"]
    if expected["hit"]:
        assert hit.stored == expected["stored"]
        assert hit.value == expected["value"]
        assert list(hit.patient) == expected["patient"]
    else:
        assert hit.stored is None and hit.value is None and hit.patient is None
    if options.get("mode") == "depth":
        _, depth = phantom.view(**options).render(angle, values=True)
        assert float(depth[at[1], at[0]]) == expected["depth"]


def test_picks_of_ch2_and_its_sagittal_copy_name_each_files_own_voxel(tool, sagittal_ch2):
    expected = tool_pick(tool, CH2, "--angle", 30, "--at", "256,200")
    assert list(vlmip.open(CH2).view().pick(30, 256, 200).index) == expected["index"]
    sagittal = tool_pick(tool, sagittal_ch2, "--angle", 30, "--at", "256,200")
    hit = vlmip.open(sagittal_ch2).view().pick(30, 256, 200)
    assert list(hit.index) == sagittal["index"]
    assert list(hit.patient) == pytest.approx(expected["patient"]), "the same point of the patient"


def test_screen_point_shows_the_picked_voxel(phantom):
    view = phantom.view()
    hit = view.pick(60, 250, 210)
    assert hit.hit
    x, y = view.screen_point(60, hit.index)
    assert abs(x - 250) <= 1.5 and abs(y - 210) <= 1.5


def test_project_angles_fills_the_cache_with_one_batch(phantom):
    view = phantom.view(size=(128, 128))
    made = view.project_angles(range(0, 360, 10))
    assert made == 18, "a and a + 180 share one projection"
    assert view.project_angles(range(0, 360, 10)) == 0
    fresh = phantom.view(size=(128, 128))
    for angle in range(0, 360, 30):
        np.testing.assert_array_equal(view.render(angle), fresh.render(angle))


def test_views_and_frames_show_themselves_in_a_notebook(phantom):
    view = phantom.view(size=(96, 64))
    png = view._repr_png_()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    frame = view.render(0)
    assert frame._repr_png_() == png, "the view shows the frame it drew last"
    assert (frame[:, :10].astype(np.int16) - 1)._repr_png_() is None, "only grey bytes show as a picture"

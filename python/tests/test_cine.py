"""vlmip.cine writes what vlmip cine writes."""

from __future__ import annotations

import numpy as np
import pydicom
import pytest

import vlmip
from conftest import CH2, ramp_volume, read_png, run_tool, write_ct_series


@pytest.mark.parametrize(
    "name, tool_option, options, tool_options",
    [
        ("turn.gif", "--gif", {}, []),
        ("turn.gif", "--gif", {"annotations": False, "delay": 10}, ["--no-annotations", "--delay", "10"]),
        ("turn.mp4", "--video", {"quality": 30}, ["--quality", "30"]),
        ("turn.webm", "--video", {"fps": 12}, ["--fps", "12"]),
        ("sheet.png", "--sheet", {"sheet_count": 4, "sheet_tile": 128}, ["--sheet-count", "4", "--sheet-tile", "128"]),
        ("frames", "--frames", {"colour_map": "hot", "invert": True}, ["--colour-map", "hot", "--invert"]),
    ],
    ids=["gif", "gif without annotations", "mp4", "webm", "sheet", "frames in colour"],
)
def test_outputs_are_the_tools_byte_for_byte(tmp_path, tool, ch2, name, tool_option, options, tool_options):
    mine, theirs = tmp_path / "mine", tmp_path / "theirs"
    mine.mkdir()
    theirs.mkdir()
    run_tool(tool, "cine", CH2, "--angles", "0:360:40", "--size", "160x128", tool_option, theirs / name, *tool_options)
    lines = vlmip.cine(ch2.view(size=(160, 128)), mine / name, angles=range(0, 360, 40), **options)
    assert lines and lines[0].startswith("wrote ")
    if (theirs / name).is_dir():
        written = sorted(p.name for p in (theirs / name).iterdir())
        assert written == sorted(p.name for p in (mine / name).iterdir())
        for file in written:
            assert (mine / name / file).read_bytes() == (theirs / name / file).read_bytes(), file
    else:
        assert (mine / name).read_bytes() == (theirs / name).read_bytes()


def test_frames_through_the_views_options_and_window(tmp_path, tool):
    study = vlmip.phantom()
    view = study.view(size=(200, 150), mode="minip", slab=30.0, window="soft")
    vlmip.cine(view, tmp_path / "mine", angles=[10, 100, 190], annotations=False)
    run_tool(tool, "cine", "--size", "200x150", "--mode", "minip", "--slab", "30", "--preset", "soft",
             "--angles", "10:200:90", "--frames", tmp_path / "theirs", "--no-annotations")
    for k in range(3):
        name = f"frame-{k:03d}.png"
        np.testing.assert_array_equal(read_png(tmp_path / "mine" / name), read_png(tmp_path / "theirs" / name))
        np.testing.assert_array_equal(read_png(tmp_path / "mine" / name), view.render([10, 100, 190][k]))


def test_a_dicom_cine_of_a_dicom_study_joins_its_study(tmp_path, tool):
    folder = write_ct_series(tmp_path / "series", ramp_volume(nz=8, ny=30, nx=32), window=(400, 40))
    study = vlmip.open(folder)
    vlmip.cine(study.view(size=(96, 96)), tmp_path / "mine.dcm", angles=range(0, 360, 90))
    run_tool(tool, "cine", folder, "--size", "96x96", "--angles", "0:360:90", "--dicom", tmp_path / "theirs.dcm")
    mine, theirs = pydicom.dcmread(tmp_path / "mine.dcm"), pydicom.dcmread(tmp_path / "theirs.dcm")
    assert mine.StudyInstanceUID == theirs.StudyInstanceUID == pydicom.dcmread(folder / "slice000.dcm").StudyInstanceUID
    assert mine.PatientID == "PY1"
    assert mine.SeriesDescription == theirs.SeriesDescription == "MIP 0-270/90"
    assert int(mine.NumberOfFrames) == 4
    np.testing.assert_array_equal(mine.pixel_array, theirs.pixel_array)


def test_a_depth_cine_is_the_tools_in_colour_with_its_colour_bar(tmp_path, tool):
    view = vlmip.phantom().view(size=(160, 128), mode="depth", slab=120.0)
    mine, theirs = tmp_path / "mine", tmp_path / "theirs"
    vlmip.cine(view, mine, angles=[20, 200])
    vlmip.cine(view, tmp_path / "mine.dcm", angles=[20, 200])
    run_tool(tool, "cine", "--size", "160x128", "--mode", "depth", "--slab", "120", "--angles", "20:360:180",
             "--frames", theirs, "--dicom", tmp_path / "theirs.dcm")
    for k in range(2):
        name = f"frame-{k:03d}.png"
        assert (mine / name).read_bytes() == (theirs / name).read_bytes(), name
        frame = read_png(mine / name)
        assert frame.shape == (128, 160, 3)
        # The annotations are where the frame differs from the view's: the letters, the scale
        # bar and the colour bar, a small share of it.
        drawn = view.render([20, 200][k])
        assert 0 < np.count_nonzero((frame != drawn).any(axis=2)) < 0.1 * 128 * 160
    dicom = pydicom.dcmread(tmp_path / "mine.dcm")
    assert dicom.PhotometricInterpretation == "RGB" and int(dicom.SamplesPerPixel) == 3
    assert dicom.SeriesDescription == pydicom.dcmread(tmp_path / "theirs.dcm").SeriesDescription == "Depth MIP 20-200/180"
    np.testing.assert_array_equal(dicom.pixel_array, pydicom.dcmread(tmp_path / "theirs.dcm").pixel_array)
    with pytest.raises(ValueError, match="--colour-map does not apply with --mode depth"):
        vlmip.cine(view, tmp_path / "hot.gif", colour_map="hot")
    assert not (tmp_path / "hot.gif").exists()


@pytest.mark.parametrize(
    "path, options, exception, words",
    [
        ("turn.avi", {}, ValueError, ".gif"),
        ("turn.gif", {"angles": []}, ValueError, "at least one angle"),
        ("turn.gif", {"angles": [0, 1.5]}, ValueError, "whole numbers"),
        ("turn.gif", {"angles": [0, float("nan")]}, ValueError, "whole numbers"),
        ("turn.gif", {"delay": 0}, ValueError, "--delay"),
        ("turn.gif", {"quality": 10}, ValueError, "--quality only applies"),
        ("turn.mp4", {"quality": 99}, ValueError, "--quality"),
        ("turn.gif", {"colour_map": "jet"}, ValueError, "jet"),
        ("sheet.png", {"sheet_tile": 5000}, ValueError, "--sheet-tile"),
        ("missing/turn.gif", {}, OSError, "missing"),
        ("turn.gif", {"frames": True}, TypeError, "frames"),
    ],
)
def test_bad_cine_requests_raise_cleanly(tmp_path, path, options, exception, words):
    view = vlmip.Study.from_array(ramp_volume()).view(size=(64, 64))
    with pytest.raises(exception) as raised:
        vlmip.cine(view, tmp_path / path, **options)
    assert words in str(raised.value)
    assert not any(tmp_path.iterdir()), "nothing written"

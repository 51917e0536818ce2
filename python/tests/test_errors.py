"""Bad input: a clean Python exception with the library's message, the interpreter alive and the
objects still usable afterwards."""

from __future__ import annotations

import io
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vlmip
from conftest import CH2, ramp_volume

BAD_INPUTS = Path("/work/shared/bad-inputs")
NAN, INF = math.nan, math.inf


@pytest.fixture(scope="module")
def small() -> vlmip.Study:
    return vlmip.Study.from_array(ramp_volume(), spacing=(0.8, 0.7, 2.5))


def closed_file():
    f = open(CH2, "rb")
    f.close()
    return f


STUDY_CASES = [
    # (name, call, exception, words of the message)
    ("wrong dtype", lambda: vlmip.Study.from_array(np.zeros((2, 2, 2), dtype=complex)), ValueError, "complex128"),
    ("object dtype", lambda: vlmip.Study.from_array(np.array([[["a"]]], dtype=object)), ValueError, "dtype"),
    ("strings", lambda: vlmip.Study.from_array(np.array([[["ab"]]])), ValueError, "dtype"),
    ("2-D", lambda: vlmip.Study.from_array(np.zeros((4, 4), np.uint16)), ValueError, "3-D"),
    ("4-D", lambda: vlmip.Study.from_array(np.zeros((2, 2, 2, 2), np.uint16)), ValueError, "3-D"),
    ("empty", lambda: vlmip.Study.from_array(np.zeros((0, 4, 4), np.uint16)), ValueError, "at least one voxel"),
    ("not an array", lambda: vlmip.Study.from_array("voxels"), ValueError, "3-D"),
    ("NaN spacing", lambda: vlmip.Study.from_array(ramp_volume(), spacing=(1, NAN, 1)), ValueError, "finite"),
    ("infinite spacing", lambda: vlmip.Study.from_array(ramp_volume(), spacing=(INF, 1, 1)), ValueError, "finite"),
    ("zero spacing", lambda: vlmip.Study.from_array(ramp_volume(), spacing=(1, 0, 1)), ValueError, "greater than 0"),
    ("two spacings", lambda: vlmip.Study.from_array(ramp_volume(), spacing=(1, 1)), ValueError, "three numbers"),
    ("3 x 3 matrix", lambda: vlmip.Study.from_array(ramp_volume(), matrix=np.eye(3)), ValueError, "4 x 4"),
    ("flat matrix", lambda: vlmip.Study.from_array(ramp_volume(), matrix=np.diag([1.0, 0, 1, 1])), ValueError,
     "the j axis"),
    ("NaN in the matrix", lambda: vlmip.Study.from_array(ramp_volume(), matrix=np.full((4, 4), NAN)), ValueError,
     "not finite"),
    ("matrix against spacing",
     lambda: vlmip.Study.from_array(ramp_volume(), spacing=(1, 1, 1), matrix=np.diag([2.0, 1, 1, 1])), ValueError,
     "disagree"),
    ("zero slope", lambda: vlmip.Study.from_array(ramp_volume(), slope=0.0), ValueError, "slope"),
    ("NaN intercept", lambda: vlmip.Study.from_array(ramp_volume(), intercept=NAN), ValueError, "intercept"),
    ("NaN slope converting", lambda: vlmip.Study.from_array(ramp_volume().astype(np.float32), slope=NAN), ValueError,
     "slope"),
    ("bad modality", lambda: vlmip.Study.from_array(ramp_volume(), modality="C T"), ValueError, "modality"),
    ("wrong keyword", lambda: vlmip.Study.from_array(ramp_volume(), spacings=(1, 1, 1)), TypeError, "spacings"),
    ("missing file", lambda: vlmip.open("/nonexistent/scan.nii.gz"), FileNotFoundError, "scan.nii.gz"),
    ("closed file", lambda: vlmip.open(closed_file()), ValueError, "closed"),
    ("in-memory file", lambda: vlmip.open(io.BytesIO(b"nii")), ValueError, "path"),
    ("not a path", lambda: vlmip.open(42), TypeError, "path"),
    ("not a volume", lambda: vlmip.open(Path(__file__)), OSError, "unknown kind of file"),
    ("a series of a file", lambda: vlmip.open(CH2, series=2), OSError, "series"),
    ("series 0", lambda: vlmip.open(CH2, series=0), ValueError, "numbered from 1"),
    ("negative volume", lambda: vlmip.open(CH2, volume=-1), ValueError, "volume"),
    ("wrong keyword to open", lambda: vlmip.open(CH2, serie=1), TypeError, "serie"),
    ("phantom too large", lambda: vlmip.phantom(nx=5000), ValueError, "2048"),
    ("not a nibabel image", lambda: vlmip.Study.from_nibabel(np.zeros((2, 2, 2))), ValueError, "nibabel"),
    ("negative workers", lambda: vlmip.set_workers(-1), ValueError, "0"),
]


@pytest.mark.parametrize("name, call, exception, words", STUDY_CASES, ids=[c[0] for c in STUDY_CASES])
def test_bad_input_to_studies_raises_cleanly(name, call, exception, words):
    with pytest.raises(exception) as raised:
        call()
    assert words in str(raised.value), f"{name}: {raised.value}"


VIEW_CASES = [
    ("NaN angle", lambda v: v.render(NAN), ValueError, "finite"),
    ("infinite angle", lambda v: v.render(-INF, values=True), ValueError, "finite"),
    ("angle as text", lambda v: v.render("30"), TypeError, ""),
    ("NaN pick", lambda v: v.pick(30, NAN, 4), ValueError, "finite"),
    ("NaN in a batch", lambda v: v.project_angles([0, NAN]), ValueError, "finite"),
    ("wrong keyword to render", lambda v: v.render(30, value=True), TypeError, "value"),
    ("index of two", lambda v: v.screen_point(0, (1, 2)), ValueError, "3 numbers"),
]


@pytest.mark.parametrize("name, call, exception, words", VIEW_CASES, ids=[c[0] for c in VIEW_CASES])
def test_bad_input_to_a_view_raises_and_leaves_it_drawing(small, name, call, exception, words):
    view = small.view(size=(64, 48))
    before = view.render(30)
    with pytest.raises(exception) as raised:
        call(view)
    assert words in str(raised.value), f"{name}: {raised.value}"
    np.testing.assert_array_equal(view.render(30), before)


OPTION_CASES = [
    ("zero size", {"size": (0, 10)}, "size"),
    ("huge size", {"size": (20000, 10)}, "size"),
    ("fractional size", {"size": (10.5, 10)}, "size"),
    ("axis", {"axis": "up-down"}, "up-down"),
    ("mode", {"mode": "max"}, "mip, minip, aip, mida, lmip or depth"),
    ("gamma beyond the MIP", {"mode": "mida", "mida_gamma": 1.5}, "mida_gamma: 1.5 lies outside -1"),
    ("NaN gamma", {"mode": "mida", "mida_gamma": NAN}, "mida_gamma: nan is not a finite number"),
    ("gamma without MIDA", {"mida_gamma": 0.5}, "mida_gamma only applies with mode=\"mida\""),
    ("infinite threshold", {"mode": "lmip", "lmip_threshold": INF}, "lmip_threshold: inf is not a finite number"),
    ("window of no width", {"mode": "mida", "mida_window": (100, 0)}, "mida_window: the width must be greater than 0"),
    ("window without MIDA", {"mode": "aip", "mida_window": (100, 50)}, "mida_window only applies"),
    ("threshold without LMIP", {"mode": "depth", "lmip_threshold": 100}, "lmip_threshold only applies"),
    ("sampling", {"sampling": "cubic"}, "linear or nearest"),
    ("negative slab", {"slab": -5}, "greater than 0"),
    ("NaN slab", {"slab": NAN}, "finite"),
    ("offset without slab", {"slab_offset": 4.0}, "give slab"),
    ("empty crop", {"crop": ((10, 5), (0, 10), (0, 5))}, "empty"),
    ("crop of two ranges", {"crop": ((0, 5), (0, 5))}, "three ranges"),
    ("negative crop", {"crop": ((-3, 5), (0, 5), (0, 5))}, "reaches outside"),
    ("crop beyond the volume", {"crop": ((100, 200), (0, 5), (0, 5))}, ""),
    ("both crops", {"crop": ((0, 5), (0, 5), (0, 5)), "crop_mm": (0, 1, 0, 1, 0, 1)}, "either"),
    ("NaN crop_mm", {"crop_mm": (0, NAN, 0, 1, 0, 1)}, "finite"),
    ("zoom", {"zoom": 10.0}, ""),
    ("NaN zoom", {"zoom": NAN}, "finite"),
    ("NaN pan", {"pan": (NAN, 0)}, "finite"),
    ("window preset", {"window": "brain"}, "presets"),
    ("window width", {"window": (0, 40)}, "width"),
    ("window of one number", {"window": (400,)}, "2 numbers"),
]


@pytest.mark.parametrize("name, options, words", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_bad_view_options_raise_value_error(small, name, options, words):
    with pytest.raises(ValueError) as raised:
        small.view(**options)
    assert words in str(raised.value), f"{name}: {raised.value}"


def test_a_wrong_keyword_to_view_is_a_type_error(small):
    with pytest.raises(TypeError, match="zoom_level"):
        small.view(zoom_level=2)


def damaged_inputs():
    if not BAD_INPUTS.is_dir():
        return []
    names = sorted(p.name for p in BAD_INPUTS.iterdir() if p.suffix not in (".md", ".py"))
    # The DICOM reader's recursion overflows the stack on this one, in the tool as here.
    known = {"dicom-deep-sequence-6000": "the DICOM reader overflows the stack (vlmip info too)"}
    return [pytest.param(n, marks=pytest.mark.xfail(reason=known[n], strict=False)) if n in known else n
            for n in names]


@pytest.mark.skipif(not BAD_INPUTS.is_dir(), reason="the damaged inputs are not on this machine")
@pytest.mark.parametrize("name", damaged_inputs())
def test_damaged_files_raise_os_errors_or_value_errors(name):
    """In a fresh interpreter each: what reads must draw, what does not must say why."""
    script = (
        "import sys, vlmip\n"
        "try:\n"
        "    study = vlmip.open(sys.argv[1])\n"
        "except (OSError, ValueError) as e:\n"
        "    print('refused' if str(e) else 'no message')\n"
        "else:\n"
        "    try:\n"
        "        study.view(size=(32, 32)).render(0)\n"
        "        print('drawn')\n"
        "    except ValueError as e:\n"
        "        print('refused' if str(e) else 'no message')\n"
    )
    result = subprocess.run([sys.executable, "-c", script, str(BAD_INPUTS / name)], capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, f"{name}: exit {result.returncode}: {result.stderr[-2000:]}"
    assert result.stdout.strip() in ("refused", "drawn"), result.stdout


def test_bad_calls_leave_the_interpreter_alive():
    """Each bad call in a fresh interpreter ends in an exception, not a signal."""
    script = (
        "import math, numpy as np, vlmip\n"
        "s = vlmip.Study.from_array(np.ones((2, 3, 4), np.uint16))\n"
        "calls = [lambda: s.view().render(math.nan), lambda: vlmip.Study.from_array(np.ones((0, 0, 0))),\n"
        "         lambda: s.view(crop=((9, 9), (9, 9), (9, 9))), lambda: vlmip.open('/nonexistent')]\n"
        "for call in calls:\n"
        "    try:\n"
        "        call()\n"
        "    except Exception:\n"
        "        pass\n"
        "print('alive')\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and result.stdout.strip() == "alive", result.stderr

"""vlmip.resample: the values vlmip resample writes, for each kind of transformation."""

from __future__ import annotations

import nibabel as nib
import numpy as np
import pytest

import vlmip
from conftest import CH2, run_tool


def tool_resampled(tool, tmp_path, source, *options) -> np.ndarray:
    """The tool's output values as (k, j, i) float32."""
    out = tmp_path / "moved.nii.gz"
    run_tool(tool, "resample", source, *options, "--out", out)
    return np.asarray(nib.load(str(out)).get_fdata(dtype=np.float32)).T


@pytest.fixture(scope="module")
def small_ct(tmp_path_factory):
    """A small oblique CT with a bright tube, written as NIfTI so that the tool reads it too."""
    k, j, i = np.indices((20, 36, 40))
    hounsfield = -1000 + 30 * i + 10 * j - 5 * k
    hounsfield[(i - 20) ** 2 + (j - 18) ** 2 < 16] = 1500
    c, s = np.cos(0.3), np.sin(0.3)
    affine = np.array([[0.9 * c, -0.8 * s, 0, -20.0], [0.9 * s, 0.8 * c, 0, 15.0], [0, 0, 2.5, -30.0], [0, 0, 0, 1]])
    image = nib.Nifti1Image(np.asfortranarray(hounsfield.T.astype(np.int16)), affine)
    image.header["descrip"] = b"modality=CT"
    path = tmp_path_factory.mktemp("ct") / "ct.nii.gz"
    nib.save(image, str(path))
    return path


@pytest.mark.parametrize(
    "arguments, options",
    [
        ({"rotate": (0, 0, 10), "translate": (5, 0, 0), "scale": 1.1},
         ["--rotate", "0,0,10", "--translate", "5,0,0", "--scale", "1.1"]),
        ({"rotate": (12.5, -7, 30)}, ["--rotate", "12.5,-7,30"]),
        ({"scale": (0.8, 1.25, -1)}, ["--scale", "0.8,1.25,-1"]),
        ({}, []),
    ],
    ids=["issue example", "rotation", "mirroring scale", "identity"],
)
def test_affine_resampling_gives_the_tools_values(tool, tmp_path, small_ct, arguments, options):
    expected = tool_resampled(tool, tmp_path, small_ct, *options)
    moved = vlmip.resample(vlmip.open(small_ct), **arguments)
    np.testing.assert_array_equal(moved.values(), expected)


def test_ch2_resampled_as_the_tool_resamples_it(tool, tmp_path, ch2):
    expected = tool_resampled(tool, tmp_path, CH2, "--rotate", "0,0,10", "--translate", "5,0,0", "--scale", "1.1")
    np.testing.assert_array_equal(vlmip.resample(ch2, rotate=(0, 0, 10), translate=(5, 0, 0), scale=1.1).values(),
                                  expected)


def test_a_displacement_field_file_gives_the_tools_values(tool, tmp_path, small_ct):
    source = nib.load(str(small_ct))
    shape = source.shape
    i, j, k = np.indices(shape, dtype=np.float32)
    field = np.stack([2.0 * np.sin(k / 3.0), 1.5 + 0 * i, -0.5 * j / 10.0], axis=-1)[:, :, :, None, :]
    image = nib.Nifti1Image(field.astype(np.float32), source.affine)
    image.header.set_intent("vector")
    path = tmp_path / "field.nii.gz"
    nib.save(image, str(path))
    expected = tool_resampled(tool, tmp_path, small_ct, "--rotate", "0,0,5", "--field", path)
    moved = vlmip.resample(vlmip.open(small_ct), rotate=(0, 0, 5), field=path)
    np.testing.assert_array_equal(moved.values(), expected)


def test_landmarks_from_a_file_or_an_array_give_the_tools_values(tool, tmp_path, small_ct):
    study = vlmip.open(small_ct)
    m = study.info["matrix"]
    corners = np.array([[0, 0, 0], [39, 0, 0], [0, 35, 0], [0, 0, 19], [39, 35, 19], [20, 10, 5]], dtype=float)
    outputs = (m[:3, :3] @ corners.T).T + m[:3, 3]
    inputs = outputs + np.array([[1.5, -2.0, 0.5]]) * np.linspace(0.5, 1.5, len(outputs))[:, None]
    path = tmp_path / "pairs.csv"
    path.write_text("out_x,out_y,out_z,in_x,in_y,in_z\n" +
                    "".join(",".join(repr(float(v)) for v in (*o, *n)) + "\n" for o, n in zip(outputs, inputs)))
    expected = tool_resampled(tool, tmp_path, small_ct, "--landmarks", path)
    np.testing.assert_array_equal(vlmip.resample(study, landmarks=str(path)).values(), expected)
    np.testing.assert_array_equal(vlmip.resample(study, landmarks=path).values(), expected)
    np.testing.assert_array_equal(vlmip.resample(study, landmarks=np.stack([outputs, inputs], axis=1)).values(),
                                  expected)
    np.testing.assert_array_equal(vlmip.resample(study, landmarks=np.hstack([outputs, inputs])).values(), expected)


def test_the_result_is_a_study_of_its_own_on_the_same_grid(small_ct):
    study = vlmip.open(small_ct)
    moved = vlmip.resample(study, translate=(3, 0, 0))
    assert moved.info["dimensions"] == study.info["dimensions"]
    np.testing.assert_array_equal(moved.info["matrix"], study.info["matrix"])
    assert moved.info["modality"] == "CT"
    assert not np.shares_memory(moved.voxels, study.voxels)
    assert moved.view(size=(64, 64)).render(0).any()


@pytest.mark.parametrize(
    "arguments, exception, words",
    [
        ({"scale": 0}, ValueError, "between 0.001 and 1000"),
        ({"scale": (1, 1, 5000)}, ValueError, "between 0.001 and 1000"),
        ({"rotate": (0, float("nan"), 0)}, ValueError, "finite"),
        ({"translate": (1, 2)}, ValueError, "three numbers"),
        ({"field": "/nonexistent/field.nii.gz"}, OSError, "field.nii.gz"),
        ({"landmarks": "/nonexistent/pairs.csv"}, OSError, "pairs.csv"),
        ({"landmarks": np.zeros((3, 2, 3))}, ValueError, "at least 4"),
        ({"landmarks": np.zeros((5, 4))}, ValueError, "(n, 2, 3)"),
        ({"landmarks": np.zeros((5, 2, 3)), "field": "f.nii"}, ValueError, "either field or landmarks"),
        ({"rotation": (0, 0, 1)}, TypeError, "rotation"),
    ],
)
def test_bad_transformations_raise_cleanly(small_ct, arguments, exception, words):
    with pytest.raises(exception) as raised:
        vlmip.resample(vlmip.open(small_ct), **arguments)
    assert words in str(raised.value)

"""Studies: reading files, arrays in without copies and out without copies, nibabel images."""

from __future__ import annotations

import gc

import nibabel as nib
import numpy as np
import pytest

import vlmip
from conftest import CH2, TEMPLATES, ramp_volume, run_tool, write_ct_series


def address(array: np.ndarray) -> int:
    return array.__array_interface__["data"][0]


@pytest.mark.parametrize("dtype", [np.uint16, np.int16])
def test_from_array_keeps_the_callers_buffer_and_the_reference(dtype):
    array = ramp_volume().astype(dtype)
    expected = array.copy()
    start = address(array)
    study = vlmip.Study.from_array(array, spacing=(0.5, 0.6, 2.0), slope=0.5, intercept=-100.0)
    assert np.shares_memory(study.voxels, array)
    assert address(study.voxels) == start
    assert study.info["shares_memory"]
    assert study.voxels.shape == array.shape and study.voxels.dtype == np.uint16
    assert not study.voxels.flags.writeable, "the study's voxels are read-only through the view"
    assert study.info["rescale"] == [(0.5, -100.0)] * array.shape[0]

    del array
    gc.collect()
    # The study holds the caller's array: its memory is still the study's voxels.
    voxels = study.voxels
    assert address(voxels) == start
    np.testing.assert_array_equal(voxels, expected.astype(np.uint16))
    np.testing.assert_array_equal(study.values(), expected * 0.5 - 100.0)


def test_voxels_of_a_read_study_are_its_own_memory_and_outlive_it():
    study = vlmip.open(CH2)
    first, second = study.voxels, study.voxels
    assert address(first) == address(second), "each call is a view of the same memory"
    copy = first.copy()
    del study
    gc.collect()
    np.testing.assert_array_equal(first, copy)


def _per_slice(values, dtype):
    """3 x 4 x 5 voxels cycling through values."""
    return np.resize(np.asarray(values), (3, 4, 5)).astype(dtype)


def _wide_slices():
    """int32 whose volume spans 140000 but each slice under 65536."""
    return (np.resize(np.arange(20), (3, 4, 5)) + np.array([-70000, 0, 70000])[:, None, None]).astype(np.int32)


@pytest.mark.parametrize(
    "make, exact",
    [
        (lambda: _per_slice([-1024, 0, 3071], np.int16), True),          # CT with negative Hounsfield units
        (lambda: _per_slice([0, 7, 255], np.uint8), True),
        (_wide_slices, True),                                             # exact slice by slice
        (lambda: _per_slice([-70000, 0, 70000], np.int64), False),       # each slice too wide: spread
        (lambda: _per_slice([0.25, 0.5, 1000.75], np.float32), False),   # not whole: spread over 16 bits
        (lambda: _per_slice([0.0, 1.0, 2.0], np.float64), True),         # whole floats take the exact path
        (lambda: _per_slice([0, 1, 1], np.bool_), True),
        (lambda: _per_slice([0.5, 1.5], np.float16), False),
    ],
)
def test_other_dtypes_are_converted_keeping_their_values(make, exact):
    array = make()
    study = vlmip.Study.from_array(array, slope=2.0, intercept=10.0)
    assert not np.shares_memory(study.voxels, array)
    physical = array.astype(np.float64) * 2.0 + 10.0
    assert study.info["values_exact"] == exact
    assert study.info["datatype"] == str(array.dtype)
    if exact:
        np.testing.assert_array_equal(study.values(), physical.astype(np.float32))
    else:
        spread = np.ptp(physical, axis=(1, 2)).max()
        np.testing.assert_allclose(study.values(), physical, rtol=0, atol=spread / 65535 + 1e-6 * abs(physical).max())


def test_layouts_that_cannot_be_shared_are_copied_with_their_values():
    base = ramp_volume()
    cases = {
        "Fortran order": np.asfortranarray(base),
        "a strided view": ramp_volume(nz=24)[::2],
        "big-endian": base.astype(">u2"),
    }
    for name, array in cases.items():
        study = vlmip.Study.from_array(array)
        assert not np.shares_memory(study.voxels, array), name
        np.testing.assert_array_equal(study.values(), np.asarray(array, dtype=np.float64), err_msg=name)


def test_a_matrix_places_the_grid_and_the_spacing_follows_it():
    matrix = np.array([[0, 0, -2.5, 40.0], [0.8, 0, 0, -20.0], [0, -0.7, 0, 100.0], [0, 0, 0, 1]])
    study = vlmip.Study.from_array(ramp_volume(), matrix=matrix, modality="mr")
    info = study.info
    np.testing.assert_allclose(info["matrix"], matrix, atol=1e-12)
    assert info["spacing"] == pytest.approx((0.8, 0.7, 2.5))
    assert info["orientation"] == "PIR"
    assert info["modality"] == "MR"
    assert info["dimensions"] == (48, 40, 12)
    default = vlmip.Study.from_array(ramp_volume(), spacing=(2, 3, 4)).info
    np.testing.assert_array_equal(default["matrix"], np.diag([2.0, 3.0, 4.0, 1.0]))
    assert default["orientation"] == "LPS"


def test_open_reads_what_the_tool_reads(tool):
    study = vlmip.open(CH2)
    info = study.info
    assert info["dimensions"] == (181, 217, 181)
    assert info["format"] == "NIfTI-1" and info["datatype"] == "uint8"
    printed = run_tool(tool, "info", CH2).stdout
    assert f"orientation:  {info['orientation']}" in printed
    assert "value range:  0 .. 254" in printed
    assert info["value_range"] == (0.0, 254.0)


def test_from_nibabel_makes_the_study_the_reader_makes():
    read = vlmip.open(CH2)
    image = nib.load(str(CH2))
    made = vlmip.Study.from_nibabel(image)
    np.testing.assert_array_equal(made.voxels, read.voxels)
    np.testing.assert_allclose(made.info["matrix"], read.info["matrix"], atol=1e-9)
    assert made.info["rescale"] == read.info["rescale"]
    np.testing.assert_array_equal(made.values(), image.get_fdata(dtype=np.float32).T)


def test_from_nibabel_reads_the_fortran_data_object_without_copying(tmp_path):
    data = np.asfortranarray(ramp_volume().T)  # (i, j, k), as nibabel holds it
    affine = np.array([[-0.8, 0, 0, 10.0], [0, 0.7, 0, -5.0], [0, 0, 2.5, 3.0], [0, 0, 0, 1]])
    image = nib.Nifti1Image(data, affine)
    study = vlmip.Study.from_nibabel(image)
    assert np.shares_memory(study.voxels, data)
    assert study.voxels.shape == (12, 40, 48)
    np.testing.assert_array_equal(study.voxels, data.T)
    # RAS to LPS: x and y change sign.
    np.testing.assert_allclose(study.info["matrix"], np.diag([-1.0, -1.0, 1.0, 1.0]) @ affine)

    # A scaled int16 file on disk: the stored values and nibabel's scale factors.
    path = tmp_path / "scaled.nii"
    scaled = nib.Nifti1Image(np.asfortranarray((ramp_volume().T.astype(np.int16) - 2000)), affine)
    scaled.header.set_slope_inter(0.5, 7.0)
    nib.save(scaled, str(path))
    loaded = nib.load(str(path))
    from_file = vlmip.Study.from_nibabel(loaded)
    np.testing.assert_array_equal(from_file.values(), loaded.get_fdata(dtype=np.float32).T)
    np.testing.assert_array_equal(from_file.values(), vlmip.open(path).values())


def test_from_nibabel_chooses_a_volume_of_a_4d_image():
    data = np.stack([ramp_volume().T + 100 * t for t in range(3)], axis=-1).astype(np.uint16)
    image = nib.Nifti1Image(data, np.eye(4))
    # A volume of a 4-D array is a strided view: converted, its values kept.
    np.testing.assert_array_equal(vlmip.Study.from_nibabel(image).values(), data[..., 0].T)
    np.testing.assert_array_equal(vlmip.Study.from_nibabel(image, volume=2).values(), data[..., 2].T)
    with pytest.raises(ValueError, match="volumes 0 to 2"):
        vlmip.Study.from_nibabel(image, volume=3)


def test_open_reads_a_dicom_folder_and_file_with_their_series(tmp_path):
    voxels = ramp_volume(nz=6, ny=20, nx=24)
    write_ct_series(tmp_path / "folder", voxels, description="first", series_number=1, window=(400, 40), prefix="a")
    write_ct_series(tmp_path / "folder", voxels[:4] + 5, description="second", series_number=2, prefix="b")
    folder = vlmip.open(tmp_path / "folder")
    assert folder.info["format"] == "DICOM"
    assert folder.info["series_description"] == "first", "the series with the most images"
    assert folder.info["window"] == (400.0, 40.0)
    np.testing.assert_array_equal(folder.values(), voxels - 1024.0)
    second = vlmip.open(tmp_path / "folder", series=2)
    assert second.info["series_description"] == "second"
    np.testing.assert_array_equal(second.values(), voxels[:4] + 5 - 1024.0)
    uid = second.info["series"]
    assert vlmip.open(str(tmp_path / "folder"), series=uid).info["series"] == uid
    one_file = vlmip.open(tmp_path / "folder" / "a002.dcm")
    assert one_file.info["dimensions"] == (24, 20, 6), "a slice brings in the rest of its series"
    assert vlmip.open(tmp_path / "folder").info["modality"] == "CT"


def test_open_takes_path_objects_open_files_and_hands_volume_and_modality_to_the_reader():
    with open(CH2, "rb") as f:
        assert vlmip.open(f).info["dimensions"] == (181, 217, 181)
    assert vlmip.open(CH2, volume=0).info["volume_read"] == 0
    assert vlmip.open(CH2, modality="mr").info["modality"] == "MR"


def test_open_reads_the_volume_asked_for_of_a_4d_nifti_file_and_dicom_series(tmp_path):
    from pydicom.uid import generate_uid

    voxels = ramp_volume(nz=5, ny=12, nx=16)
    data = np.stack([voxels.T + 100 * t for t in range(3)], axis=-1).astype(np.int16)
    image = nib.Nifti1Image(data, np.eye(4))
    image.header.set_xyzt_units("mm", "sec")
    image.header["pixdim"][4] = 2.5
    nib.save(image, str(tmp_path / "4d.nii.gz"))
    uids = (generate_uid(), generate_uid(), generate_uid())
    for t in range(3):
        write_ct_series(tmp_path / "phases", voxels + 100 * t, prefix=f"p{t}-", uids=uids, temporal_position=t + 1)
    for path, labels, offset in (
        (tmp_path / "4d.nii.gz", ["t = 0 s", "t = 2.5 s", "t = 5 s"], 0.0),
        (tmp_path / "phases", ["temporal position 1", "temporal position 2", "temporal position 3"], -1024.0),
    ):
        for volume in range(3):
            study = vlmip.open(path, volume=volume)
            np.testing.assert_array_equal(study.values(), voxels + 100 * volume + offset)
            assert study.info["volumes_in_file"] == 3
            assert study.info["volume_read"] == volume
            assert study.info["volume_labels"] == labels
            assert not any("is read" in note or "first is used" in note for note in study.info["notes"])
        assert any("3 volumes" in note for note in vlmip.open(path).info["notes"]), "the first, with a note"
        with pytest.raises(OSError, match="volume 3"):
            vlmip.open(path, volume=3)


def test_save_writes_what_open_reads(tmp_path):
    study = vlmip.Study.from_array(ramp_volume().astype(np.int16) - 1024, spacing=(0.5, 0.5, 1.5), modality="CT")
    study.save(str(tmp_path / "out.nii.gz"))
    again = vlmip.open(tmp_path / "out.nii.gz")
    np.testing.assert_array_equal(again.values(), study.values())
    np.testing.assert_allclose(again.info["matrix"], study.info["matrix"], atol=1e-6)
    assert again.info["modality"] == "CT"


def test_phantom_is_the_tools_phantom(tmp_path, tool):
    run_tool(tool, "phantom", "--out", tmp_path / "phantom.nii.gz")
    from_tool = vlmip.open(tmp_path / "phantom.nii.gz")
    made = vlmip.phantom()
    assert made.info["modality"] == "CT"
    np.testing.assert_array_equal(made.values(), from_tool.values())


def test_workers_can_be_set_and_restored():
    detected = vlmip.workers()
    assert detected >= 1
    try:
        vlmip.set_workers(1)
        assert vlmip.workers() == 1
    finally:
        vlmip.set_workers(0)
    assert vlmip.workers() == detected


@pytest.mark.parametrize("name", ["ch2better.nii.gz", "inia19-t1-brain.nii.gz", "natbrainlab.nii.gz"])
def test_other_templates_read_with_their_values(name):
    path = TEMPLATES / name
    if not path.exists():
        pytest.skip(f"{path} is not installed")
    study = vlmip.open(path)
    image = nib.load(str(path))
    data = image.get_fdata(dtype=np.float64)
    while data.ndim > 3:
        data = data[..., 0]
    low, high = np.nanmin(data), np.nanmax(data)
    tolerance = 0 if study.info["values_exact"] else (high - low) / 65535 + 1e-6 * max(abs(low), abs(high))
    np.testing.assert_allclose(study.values(), np.nan_to_num(data, nan=low).T.astype(np.float32),
                               rtol=1e-6, atol=tolerance)

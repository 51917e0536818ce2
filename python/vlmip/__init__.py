"""vlmip: rotating intensity projections of CT and MR volumes, numpy in and out without copies.

    import vlmip
    study = vlmip.open("scan.nii.gz")           # NIfTI, a DICOM file or a folder of DICOM series
    view = study.view(size=(512, 512), mode="mip")
    frame = view.render(30)                    # (H, W) uint8, the frame vlmip cine draws
    values = view.render(30, values=True)      # (H, W) float32 physical values, NaN off the volume
    hit = view.pick(30, 256, 200)              # the voxel that pixel shows
    depth = study.view(mode="depth")           # also "mida" (mida_gamma=), "lmip" (lmip_threshold=)
    rgb = depth.render(30)                     # (H, W, 3) uint8, hue from the depth: near red, far blue
    maximum, mm = depth.render(30, values=True)  # the MIP and the depth of its voxel in mm
    vlmip.cine(view, "turn.gif", angles=range(0, 360, 5))
    vlmip.batch("studies.csv", "renders")      # every study of a manifest, on Dask, resumable

Voxel (i, j, k) of a study is study.voxels[k, j, i]; positions are patient coordinates (DICOM LPS,
millimetres). Calls that read, render, project, resample or encode release the GIL: views of one
study render on several threads at once (one view per thread; calls on one view from several
threads take turns). Errors are ValueError for bad arguments, OSError for files that cannot be
read or written and RuntimeError otherwise, with the library's message.
"""

from __future__ import annotations

import io as _io
import os as _os
from typing import TYPE_CHECKING, Any, Optional, Union

import numpy as _np

from . import _vlmip
from ._results import Frame, Pick
from ._vlmip import Study, View, __version__, cine, phantom, resample, set_workers, workers

if TYPE_CHECKING:
    from .batch import batch

__all__ = [
    "Frame",
    "Pick",
    "Study",
    "View",
    "batch",
    "cine",
    "open",
    "phantom",
    "resample",
    "set_workers",
    "workers",
]

PathLike = Union[str, "_os.PathLike[str]"]


def __getattr__(name: str) -> Any:
    # vlmip.batch, a module that runs a batch when called, is loaded when first used: python -m
    # vlmip.batch must find it not yet imported.
    if name == "batch":
        import importlib

        return importlib.import_module(".batch", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _path_of(source: Any, what: str) -> str:
    """A file system path from a path or an open file object."""
    if isinstance(source, _io.IOBase):
        if source.closed:
            raise ValueError(f"{what}: the file {getattr(source, 'name', '')!r} is closed")
        source = getattr(source, "name", None)
        if not isinstance(source, (str, bytes, _os.PathLike)):
            raise ValueError(f"{what}: a file object without a path name; give its path instead")
    try:
        path = _os.fspath(source)
    except TypeError:
        raise TypeError(f"{what}: expected a path, got {type(source).__name__}") from None
    return _os.fsdecode(path)


def open(  # noqa: A001 - vlmip.open, as a reader of files is named
    path: PathLike,
    *,
    series: Optional[Union[str, int]] = None,
    volume: Optional[int] = None,
    modality: Optional[str] = None,
) -> Study:
    """open(path, *, series=None, volume=None, modality=None) -> Study

    Reads a study as vlmip's commands read their INPUT: a NIfTI-1 or NIfTI-2 file (.nii, .nii.gz,
    .hdr/.img), a DICOM file (a multi-frame image, or one slice, which brings in the rest of its
    series from its folder) or a folder of DICOM series.

    series: which series of a folder, by Series Instance UID or by its number (1, 2, ...) in the
    list vlmip info prints (study.info["notes"] says which was taken); default the one with the
    most images. volume: which volume of a 4-D file or series, 0-based as nibabel counts; default
    the first. modality: the DICOM modality code of a NIfTI file, which has none (default "OT").

    Raises FileNotFoundError (an OSError) for a path that does not exist, OSError for a file that
    is not a volume or is damaged, ValueError for a closed file object, a bad series or volume
    choice or modality code.
    """
    name = _path_of(path, "open")
    if not _os.path.exists(name):
        raise FileNotFoundError(2, "no such file or folder", name)
    if isinstance(series, bool) or not isinstance(series, (str, int, type(None))):
        raise ValueError(f"series: expected a Series Instance UID or a series number, got {series!r}")
    if isinstance(series, int) and series < 1:
        raise ValueError(f"series: series are numbered from 1, got {series}")
    if volume is not None and (isinstance(volume, bool) or not isinstance(volume, int) or volume < 0):
        raise ValueError(f"volume: expected a volume number from 0, got {volume!r}")
    return _vlmip._open(name, "" if series is None else str(series), volume, modality or "")


def _from_nibabel(
    image: Any, *, volume: Optional[int] = None, modality: str = "OT"
) -> Study:
    """Study.from_nibabel(image, *, volume=None, modality="OT") -> Study

    A study of a nibabel image (NIfTI-1, NIfTI-2, Analyze and the other spatial images): its
    affine, RAS as nibabel gives it, becomes the index-to-patient matrix in DICOM LPS; its data
    are taken as stored, with the file's scale factors as the rescale pair, so that the physical
    values are nibabel's (img.get_fdata()). The data object's (i, j, k) array, which nibabel
    keeps in Fortran order, is read through its (k, j, i) transpose: a uint16 image (or an int16
    one without negative values) is kept without copying. volume chooses among the volumes of a
    4-D image (0-based; default the first).

    Raises ValueError for an image that is not 3-D or 4-D, a volume out of range, or what
    Study.from_array refuses.
    """
    dataobj = getattr(image, "dataobj", None)
    affine = getattr(image, "affine", None)
    if dataobj is None or affine is None:
        raise ValueError(f"from_nibabel: expected a nibabel spatial image, got {type(image).__name__}")
    if hasattr(dataobj, "get_unscaled"):
        raw = _np.asanyarray(dataobj.get_unscaled())
        slope = float(getattr(dataobj, "slope", 1.0))
        intercept = float(getattr(dataobj, "inter", 0.0))
    else:
        raw = _np.asanyarray(dataobj)
        slope, intercept = 1.0, 0.0
    if not _np.isfinite(slope) or slope == 0.0:
        slope, intercept = 1.0, 0.0
    if not _np.isfinite(intercept):
        intercept = 0.0
    while raw.ndim > 3 and raw.shape[-1] == 1 and volume is None:
        raw = raw[..., 0]
    if raw.ndim == 4:
        count = raw.shape[3]
        chosen = 0 if volume is None else volume
        if isinstance(chosen, bool) or not isinstance(chosen, int) or not 0 <= chosen < count:
            raise ValueError(f"volume: the image holds volumes 0 to {count - 1}, got {volume!r}")
        raw = raw[..., chosen]
    elif volume not in (None, 0):
        raise ValueError(f"volume: a 3-D image holds only volume 0, got {volume!r}")
    if raw.ndim != 3:
        raise ValueError(f"from_nibabel: expected a 3-D or 4-D image, got shape {raw.shape}")
    # RAS to LPS: the first two patient coordinates change sign.
    lps = _np.diag([-1.0, -1.0, 1.0, 1.0]) @ _np.asarray(affine, dtype=float)
    study = Study.from_array(raw.T, matrix=lps, slope=slope, intercept=intercept, modality=modality)
    name = image.get_filename() if hasattr(image, "get_filename") else None
    study._set_source(f"nibabel image of {name}" if name else "nibabel image")
    return study


Study.from_nibabel = staticmethod(_from_nibabel)  # type: ignore[attr-defined]

"""Shared fixtures: the vlmip tool the package is compared with, real volumes and DICOM series."""

from __future__ import annotations

import json
import os
import shutil
import struct
import subprocess
import zlib
from pathlib import Path
from typing import List, Sequence

import numpy as np
import pytest

import vlmip

TEMPLATES = Path("/usr/share/mricron/templates")
CH2 = TEMPLATES / "ch2.nii.gz"
ROOT = Path(__file__).resolve().parents[2]


def _tool_path() -> Path:
    named = os.environ.get("VLMIP_TOOL")
    if named:
        return Path(named)
    for build in ("build/rel", "build/test/release", "build/demo"):
        candidate = ROOT / build / "tools" / "vlmip" / "vlmip"
        if candidate.is_file():
            return candidate
    found = shutil.which("vlmip")
    if found is None:
        pytest.fail("no vlmip tool to compare with: set VLMIP_TOOL to its path")
    return Path(found)


@pytest.fixture(scope="session")
def tool() -> Path:
    return _tool_path()


def run_tool(tool: Path, *arguments: object) -> subprocess.CompletedProcess:
    result = subprocess.run([str(tool), *map(str, arguments)], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, f"vlmip {' '.join(map(str, arguments))}: {result.stderr}"
    return result


def tool_pick(tool: Path, *arguments: object) -> dict:
    return json.loads(run_tool(tool, "pick", *arguments, "--json").stdout)


def read_png(path: Path) -> np.ndarray:
    """The pixels of an 8-bit grey or RGB PNG without interlacing (what the tool writes)."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    offset, chunks, header = 8, [], None
    while offset < len(data):
        (length,) = struct.unpack(">I", data[offset : offset + 4])
        kind = data[offset + 4 : offset + 8]
        body = data[offset + 8 : offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (0, 2)
    channels = 1 if colour == 0 else 3
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows = np.zeros((height, stride), dtype=np.int32)
    previous = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=start + 1).astype(np.int32)
        out = np.zeros(stride, dtype=np.int32)
        for x in range(stride):
            left = out[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 0:
                predicted = 0
            elif kind == 1:
                predicted = left
            elif kind == 2:
                predicted = up
            elif kind == 3:
                predicted = (left + up) // 2
            else:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predicted = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            out[x] = (line[x] + predicted) & 0xFF
        rows[y] = out
        previous = out
    pixels = rows.astype(np.uint8)
    return pixels if channels == 1 else pixels.reshape(height, width, 3)


def tool_frames(tool: Path, folder: Path, inputs: Sequence[object], angles: str, *options: object) -> List[np.ndarray]:
    """The tool's frames without annotations for FROM:TO:STEP angles, in order."""
    run_tool(tool, "cine", *inputs, "--angles", angles, "--frames", folder, "--no-annotations", *options)
    return [read_png(p) for p in sorted(folder.glob("frame-*.png"))]


@pytest.fixture(scope="session")
def ch2() -> vlmip.Study:
    return vlmip.open(CH2)


def write_ct_series(folder: Path, voxels: np.ndarray, spacing=(0.8, 0.7, 2.5), description="axial CT",
                    series_number=1, window=None, prefix="slice", uids=None, temporal_position=None) -> Path:
    """A CT series of one uint16 DICOM file per slice (k, j, i), written with pydicom, in LPS with
    the slices running to the head; stored value v means v - 1024 HU. uids: the (study, series,
    frame of reference) UIDs, for writing the phases of one series taken at several times, each
    with its temporal_position (Temporal Position Identifier); new ones by default."""
    import pydicom
    from pydicom.dataset import FileDataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid

    folder.mkdir(parents=True, exist_ok=True)
    study_uid, series_uid, frame_uid = uids or (generate_uid(), generate_uid(), generate_uid())
    for k, plane in enumerate(voxels):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = FileDataset(str(folder / f"{prefix}{k:03d}.dcm"), {}, file_meta=meta, preamble=b"\0" * 128)
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study_uid, series_uid, frame_uid
        ds.Modality = "CT"
        ds.PatientName = "Test^Python"
        ds.PatientID = "PY1"
        ds.SeriesNumber = series_number
        ds.SeriesDescription = description
        ds.InstanceNumber = k + 1
        ds.ImagePositionPatient = [-100.0, -90.0, 20.0 + k * spacing[2]]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [spacing[1], spacing[0]]
        ds.SliceThickness = spacing[2]
        ds.Rows, ds.Columns = plane.shape
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
        if window is not None:
            ds.WindowWidth, ds.WindowCenter = window
        if temporal_position is not None:
            ds.TemporalPositionIdentifier = temporal_position
        ds.PixelData = np.ascontiguousarray(plane, dtype="<u2").tobytes()
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.save_as(folder / f"{prefix}{k:03d}.dcm", write_like_original=False)
    return folder


def ramp_volume(nz=12, ny=40, nx=48) -> np.ndarray:
    """Stored values from a formula with a bright line, so that every pixel has something to show."""
    k, j, i = np.indices((nz, ny, nx))
    volume = 1000 + 3 * i + 5 * j + 7 * k
    volume[:, ny // 2, nx // 3] = 3000
    return volume.astype(np.uint16)

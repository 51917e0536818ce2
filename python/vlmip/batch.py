"""vlmip.batch: turning projections and contact sheets of many studies, resumable, on Dask.

    vlmip-batch studies.csv --out renders/                   # a Dask LocalCluster on this machine
    vlmip-batch studies.csv --out renders/ --scheduler tcp://10.1.2.3:8786   # an existing cluster
    vlmip-batch studies.csv --out renders/ --shard 3/16       # the 3rd of 16 parts, without Dask
    python -m vlmip.batch ...                                 # the same command
    result = vlmip.batch("studies.csv", "renders", client=client, formats=("mp4", "sheet"))

batch(manifest, out, client=None, **options) -> BatchResult renders every study of the manifest as
vlmip cine does (vlmip.cine on vlmip.open's study) into out: NAME.mp4, NAME.webm, NAME.gif,
NAME.dcm and NAME-sheet.png, as the formats ask, with a sidecar NAME.batch.json that holds the
input's identity (size, modification time, a hash of its header bytes), the settings and the
library's version. A rerun skips the studies whose outputs and sidecar match and renders the rest;
force renders everything. Each output is written whole or not at all: made in a folder of the run
inside out and renamed into place. A study that cannot be read or rendered is recorded in
out/batch-report.csv (input, status, seconds, outputs, message) and the others go on.

The manifest is a CSV file with a header, or JSON lines (one object a line), one study a row: input
(a NIfTI file, a DICOM file or folder; relative to the manifest's folder) and optionally name (else
the input's file name without its extensions), series, volume, axis, mode, slab, angles
(FROM:TO:STEP), window (a width with level, a preset name or auto) and level; an empty value takes
the option's. Every bad row is named before anything runs.

Returns a BatchResult (done, failed, remaining, skipped, rows, report). Raises ManifestError (a
ValueError) for a bad manifest, ValueError for bad options, OSError when the manifest cannot be read
or out cannot be made; an interrupted batch writes its report and raises KeyboardInterrupt.
"""

from __future__ import annotations

import argparse
import csv
import dataclasses
import hashlib
import io
import json
import math
import os
import re
import shutil
import signal
import socket
import stat
import sys
import time
import types
import uuid
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, TextIO, Tuple, Union

import vlmip

PathLike = Union[str, "os.PathLike[str]"]

#: The outputs a study can have, in the order they are made, and the ending of each file's name.
#: The contact sheet comes last: it draws a few of the angles the others have projected.
FORMATS: Dict[str, str] = {"mp4": ".mp4", "webm": ".webm", "gif": ".gif", "dcm": ".dcm", "sheet": "-sheet.png"}
DEFAULT_FORMATS = ("mp4", "sheet")
COLUMNS = ("input", "name", "series", "volume", "axis", "mode", "slab", "angles", "window", "level")
REPORT_COLUMNS = ("input", "status", "seconds", "outputs", "message")
REPORT = "batch-report.csv"
SIDECAR = ".batch.json"
# A run makes its outputs in out/.vlmip-batch-RUN/NAME/ and renames them into out.
RUN_FOLDER_PREFIX = ".vlmip-batch-"
# How much of each input file its identity hashes: a NIfTI header and its extensions, a DICOM
# file's meta information and the start of its data set.
HEADER_BYTES = 4096
# Extensions a study's file name loses to make its NAME.
_VOLUME_ENDINGS = (".nii.gz", ".nii", ".hdr.gz", ".hdr", ".img.gz", ".img", ".dcm", ".dicom", ".ima")
_NIFTI_ENDINGS = (".nii.gz", ".nii", ".hdr.gz", ".hdr", ".img.gz", ".img")
_LONGEST_NAME = 200  # bytes, so that NAME-sheet.png and NAME.batch.json stay within a file name's 255
# vlmip cine's limits of --angles FROM:TO:STEP.
_LARGEST_ANGLE = 100000
_MOST_ANGLES = 3600
_PROGRAM = "vlmip-batch"
_INTERRUPTED = 130  # 128 + SIGINT
_TERMINATED = 143  # 128 + SIGTERM


class _Terminated(KeyboardInterrupt):
    """SIGTERM (a job scheduler's end of a job, kill's default), stopping the batch as Ctrl-C does."""


def _terminate(signum: int, frame: Any) -> None:
    raise _Terminated()


class ManifestError(ValueError):
    """A manifest that cannot run: problems names every bad row, one message each."""

    def __init__(self, problems: Sequence[str]) -> None:
        self.problems = list(problems)
        super().__init__("bad manifest:\n  " + "\n  ".join(self.problems))


@dataclasses.dataclass(frozen=True)
class Job:
    """One row of the manifest, checked: what a worker needs to render it."""

    index: int  # 0-based position among the manifest's rows
    where: str  # "line 3" of the manifest, for messages
    input: str  # as the manifest gives it
    path: str  # absolute
    name: str
    series: Optional[Union[int, str]]
    volume: Optional[int]
    axis: str
    mode: str
    slab: Optional[float]
    angles: Tuple[int, int, int]
    window: Union[None, str, float]
    level: Optional[float]
    size: Tuple[int, int]
    sampling: str
    annotations: bool
    formats: Tuple[str, ...]

    @property
    def outputs(self) -> List[str]:
        return [self.name + FORMATS[f] for f in self.formats]

    @property
    def sidecar(self) -> str:
        return self.name + SIDECAR

    def settings(self) -> Dict[str, Any]:
        """What the outputs depend on besides the input's bytes, as the sidecar records it."""
        return {
            "input": self.path, "series": self.series, "volume": self.volume, "axis": self.axis,
            "mode": self.mode, "slab": self.slab, "angles": "%d:%d:%d" % self.angles, "window": self.window,
            "level": self.level, "size": list(self.size), "sampling": self.sampling,
            "annotations": self.annotations, "formats": list(self.formats),
        }

    def view_window(self) -> Union[None, str, Tuple[float, float]]:
        if isinstance(self.window, float):
            assert self.level is not None
            return (self.window, self.level)
        return self.window


@dataclasses.dataclass
class RowReport:
    """How one row went: status is "done" (rendered now), "skipped" (its outputs already matched),
    "failed" or "not run" (the batch was interrupted first)."""

    job: Job
    status: str
    seconds: float = 0.0
    outputs: List[str] = dataclasses.field(default_factory=list)
    message: str = ""


@dataclasses.dataclass
class BatchResult:
    """What a batch did: done counts the rows whose outputs are complete (skipped among them: those
    that were already), failed those that could not be read or rendered, remaining those not run."""

    done: int
    failed: int
    remaining: int
    skipped: int
    rows: List[RowReport]
    report: Path

    @property
    def rendered(self) -> int:
        return self.done - self.skipped

    @property
    def ok(self) -> bool:
        return self.failed == 0 and self.remaining == 0


# --- the manifest -------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class _Common:
    """The options that apply to every row; the row columns' defaults among them."""

    formats: Tuple[str, ...]
    size: Tuple[int, int]
    sampling: str
    annotations: bool
    defaults: Mapping[str, Optional[str]]


def _text(value: Any, column: str) -> Optional[str]:
    """A manifest value as text, None when empty; JSON numbers come as their text."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise ValueError(f"{column}: expected text or a number, got {value!r}")
    text = str(value).strip()
    return text or None


def _number(text: str, column: str, what: str) -> float:
    try:
        number = float(text)
    except ValueError:
        raise ValueError(f"{column}: expected {what}, got {text!r}") from None
    if not math.isfinite(number):
        raise ValueError(f"{column}: expected {what}, got {text!r}")
    return number


def parse_angles(text: str) -> Tuple[int, int, int]:
    """FROM:TO:STEP in whole degrees, TO left out, as vlmip cine's --angles reads it."""
    parts = text.split(":")
    if len(parts) != 3:
        raise ValueError(f"angles {text}: expected FROM:TO:STEP in whole degrees, such as 0:360:5")
    values = []
    for label, part in zip(("FROM", "TO", "STEP"), parts):
        if not re.fullmatch(r"[+-]?[0-9]+", part.strip()):
            raise ValueError(f"angles {text}: {label} '{part}' is not a whole number of degrees")
        value = int(part)
        if abs(value) > _LARGEST_ANGLE:
            raise ValueError(f"angles {text}: {label} must lie between -{_LARGEST_ANGLE} and {_LARGEST_ANGLE}")
        values.append(value)
    first, stop, step = values
    if step == 0:
        raise ValueError(f"angles {text}: the STEP must not be 0")
    if first == stop:
        raise ValueError(f"angles {text}: FROM and TO are equal, so there are no angles (TO is left out)")
    if (stop > first) != (step > 0):
        raise ValueError(f"angles {text}: a STEP of {step} never goes from {first} to {stop}")
    count = len(range(first, stop, step))
    if count > _MOST_ANGLES:
        raise ValueError(f"angles {text}: gives {count} angles; at most {_MOST_ANGLES} are allowed")
    return first, stop, step


def parse_size(text: str) -> Tuple[int, int]:
    """WIDTHxHEIGHT in pixels; the view checks the range."""
    match = re.fullmatch(r"\s*([0-9]+)\s*[xX]\s*([0-9]+)\s*", text)
    if not match:
        raise ValueError(f"size {text}: expected WIDTHxHEIGHT in whole pixels, such as 512x512")
    return int(match.group(1)), int(match.group(2))


def parse_formats(formats: Union[str, Iterable[str]]) -> Tuple[str, ...]:
    names = [f.strip().lower() for f in (formats.split(",") if isinstance(formats, str) else formats)]
    unknown = [f for f in names if f not in FORMATS]
    if unknown or not names:
        raise ValueError(f"formats: expected some of {', '.join(FORMATS)}, got {','.join(names) or 'none'}")
    if len(set(names)) != len(names):
        raise ValueError(f"formats: {','.join(names)} names a format twice")
    # Made in FORMATS' order, whatever order they were asked in.
    return tuple(f for f in FORMATS if f in names)


def parse_shard(text: str) -> Tuple[int, int]:
    match = re.fullmatch(r"\s*([0-9]+)\s*/\s*([0-9]+)\s*", text)
    if not match:
        raise ValueError(f"shard {text}: expected I/N, the I-th of N parts, such as 3/16")
    part, count = int(match.group(1)), int(match.group(2))
    if count < 1 or not 1 <= part <= count:
        raise ValueError(f"shard {text}: parts are numbered from 1 to N, and N is at least 1")
    return part, count


def name_of_input(text: str) -> str:
    """The input's file name without its extensions (.nii.gz, .dcm, ...); a folder's name as it is."""
    base = os.path.basename(os.path.normpath(text))
    lower = base.lower()
    for ending in _VOLUME_ENDINGS:
        if lower.endswith(ending) and len(base) > len(ending):
            return base[: -len(ending)]
    return base


def check_name(name: str) -> None:
    """NAME names files inside out: no folders, nothing hidden, no way out of it."""
    if name in ("", ".", ".."):
        raise ValueError(f"name {name!r}: not a file name; give the row a name")
    if "/" in name or "\\" in name or os.sep in name or (os.altsep and os.altsep in name):
        raise ValueError(f"name {name!r}: a name may not hold a path separator")
    if ".." in name:
        raise ValueError(f"name {name!r}: a name may not hold '..'")
    if name.startswith("."):
        raise ValueError(f"name {name!r}: a name may not start with '.'")
    if any(ord(c) < 32 or ord(c) == 127 for c in name):
        raise ValueError(f"name {name!r}: a name may not hold control characters")
    if len(os.fsencode(name)) > _LONGEST_NAME:
        raise ValueError(f"name {name[:40]!r}...: longer than {_LONGEST_NAME} bytes")


class _ViewCheck:
    """Checks view settings as the library does, on a tiny phantom, once for each combination."""

    def __init__(self) -> None:
        self._phantom = vlmip.phantom(nx=2, ny=2, nz=2)
        self._seen: Dict[Tuple[Any, ...], Optional[str]] = {}

    def problem(self, **view: Any) -> Optional[str]:
        key = tuple(sorted(view.items()))
        if key not in self._seen:
            try:
                self._phantom.view(**view)
                self._seen[key] = None
            except (ValueError, TypeError, RuntimeError) as error:
                self._seen[key] = str(error)
        return self._seen[key]


def _series(text: str) -> Union[int, str]:
    if re.fullmatch(r"[0-9]+", text):
        number = int(text)
        if number < 1:
            raise ValueError(f"series {text}: series are numbered from 1")
        return number
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)+", text) or len(text) > 64:
        raise ValueError(f"series {text}: expected a Series Instance UID or a series number")
    return text


def _volume(text: str) -> int:
    if not re.fullmatch(r"[0-9]+", text):
        raise ValueError(f"volume {text}: expected a volume number from 0")
    return int(text)


def _window(window: Optional[str], level: Optional[str]) -> Tuple[Union[None, str, float], Optional[float]]:
    if window is None:
        if level is not None:
            raise ValueError("level: a level needs a window width (the window column)")
        return None, None
    try:
        width: Union[str, float] = float(window)
    except ValueError:
        width = window.lower()
    if isinstance(width, float):
        if level is None:
            raise ValueError(f"window {window}: a window width needs a level (the level column)")
        if not math.isfinite(width) or width <= 0:
            raise ValueError(f"window {window}: the window width must be a number greater than 0")
        return width, _number(level, "level", "the window's centre, a number")
    if level is not None:
        raise ValueError(f"level {level}: a level goes with a window width, not with {window}")
    return width, None


def _row_job(row: Mapping[str, Optional[str]], index: int, where: str, base: Path, common: _Common,
             views: _ViewCheck) -> Job:
    """A row's job; raises ValueError with every problem of the row."""
    problems: List[str] = []

    def value(column: str) -> Optional[str]:
        given = row.get(column)
        return given if given is not None else common.defaults.get(column)

    def read(column: str, parse: Callable[[str], Any], default: Any = None) -> Any:
        text = value(column)
        if text is None:
            return default
        try:
            return parse(text)
        except ValueError as error:
            problems.append(str(error))
            return default

    given = row.get("input")
    if given is None:
        problems.append("input: every row needs an input (a NIfTI file, a DICOM file or folder)")
        given = ""
    path = os.path.abspath(os.path.join(base, given)) if given else ""
    name = row.get("name") or name_of_input(given)
    try:
        check_name(name)
    except ValueError as error:
        problems.append(str(error))
    series = read("series", _series)
    volume = read("volume", _volume)
    angles = read("angles", parse_angles, (0, 360, 5))
    slab = read("slab", lambda t: _number(t, "slab", "a thickness in millimetres"))
    axis = value("axis") or "head-foot"
    mode = (value("mode") or "mip").lower()
    window: Union[None, str, float] = None
    level: Optional[float] = None
    try:
        window, level = _window(value("window"), value("level"))
    except ValueError as error:
        problems.append(str(error))
    view_window = (window, level) if isinstance(window, float) else window
    trouble = views.problem(size=common.size, axis=axis, mode=mode, slab=slab, sampling=common.sampling,
                            window=view_window)
    if trouble:
        problems.append(trouble)
    if problems:
        raise ValueError("; ".join(problems))
    return Job(index=index, where=where, input=given, path=path, name=name, series=series, volume=volume,
               axis=axis, mode=mode, slab=slab, angles=angles, window=window, level=level, size=common.size,
               sampling=common.sampling, annotations=common.annotations, formats=common.formats)


class _Header(list):  # type: ignore[type-arg]
    """The column names of a CSV manifest's header, as _rows_of_file yields them."""


def _rows_of_file(path: Path) -> Iterator[Tuple[str, Any]]:
    """(where, row) of a CSV or JSON lines file; a row that cannot be read is a ValueError."""
    with open(path, encoding="utf-8-sig", newline="") as file:
        text = file.read()
    stripped = text.lstrip()
    json_lines = path.suffix.lower() in (".jsonl", ".ndjson", ".json") or stripped.startswith("{")
    if json_lines:
        for number, line in enumerate(text.splitlines(), start=1):
            if not line.strip():
                continue
            try:
                row = json.loads(line)
            except json.JSONDecodeError as error:
                yield f"line {number}", ValueError(f"not a JSON object: {error.msg}")
                continue
            yield f"line {number}", row if isinstance(row, dict) else ValueError("not a JSON object")
        return
    reader = csv.reader(io.StringIO(text))
    header: Optional[List[str]] = None
    for fields in reader:
        where = f"line {reader.line_num}"
        if not any(f.strip() for f in fields):
            continue
        if header is None:
            header = [f.strip().lower() for f in fields]
            yield where, _Header(header)
            continue
        if len(fields) > len(header):
            yield where, ValueError(f"{len(fields)} values under a header of {len(header)} columns")
            continue
        yield where, dict(zip(header, fields))


def _check_columns(where: str, columns: Iterable[str]) -> List[str]:
    problems = []
    seen = set()
    for column in columns:
        if column not in COLUMNS:
            problems.append(f"{where}: unknown column {column!r} (the columns are {', '.join(COLUMNS)})")
        elif column in seen:
            problems.append(f"{where}: the column {column!r} comes twice")
        seen.add(column)
    return problems


def read_manifest(manifest: Union[PathLike, Iterable[Mapping[str, Any]]], common: _Common) -> List[Job]:
    """The jobs of a manifest file (CSV or JSON lines) or of rows given as mappings. Raises
    ManifestError naming every bad row, OSError when the file cannot be read."""
    problems: List[str] = []
    jobs: List[Job] = []
    views = _ViewCheck()
    if isinstance(manifest, (str, os.PathLike)):
        path = Path(os.fsdecode(manifest))
        base = path.resolve().parent
        rows: Iterable[Tuple[str, Any]] = _rows_of_file(path)
        label = str(path)
    else:
        base = Path.cwd()
        rows = ((f"row {n}", row) for n, row in enumerate(manifest, start=1))
        label = "the rows given"
    header_seen = False
    for where, row in rows:
        if isinstance(row, _Header):
            header_seen = True
            problems += _check_columns(where, row)
            if "input" not in row:
                problems.append(f"{where}: the header has no 'input' column")
            continue
        if isinstance(row, Exception):
            problems.append(f"{where}: {row}")
            continue
        if not isinstance(row, Mapping):
            problems.append(f"{where}: expected a row of columns, got {type(row).__name__}")
            continue
        # Column names as a CSV header has them: without case or surrounding spaces.
        row = {(k.strip().lower() if isinstance(k, str) else k): v for k, v in row.items()}
        if not header_seen:
            problems += _check_columns(where, row.keys())
        try:
            texts = {column: _text(row.get(column), column) for column in COLUMNS}
        except ValueError as error:
            problems.append(f"{where}: {error}")
            continue
        try:
            jobs.append(_row_job(texts, len(jobs), where, base, common, views))
        except ValueError as error:
            problems.append(f"{where}: {error}")
    if not jobs and not problems:
        problems.append(f"{label}: the manifest lists no studies")
    first: Dict[str, Job] = {}
    for job in jobs:
        key = job.name.casefold()
        if key in first:
            other = first[key]
            same = "is" if other.name == job.name else "differs only in case from"
            problems.append(f"{job.where}: the name {job.name!r} {same} the name of {other.where}; "
                            "give one of them a name of its own (the name column)")
        else:
            first[key] = job
    if problems:
        raise ManifestError(problems)
    return jobs


# --- identity, sidecars and rendering (on the workers) ------------------------------------------


def _library_version() -> str:
    return str(getattr(vlmip, "__version__", "unknown"))


def _files_of(path: str) -> List[str]:
    """The files a study's input reads: a NIfTI file (both files of a pair), else the DICOM files of
    the folder (a DICOM file brings in the rest of its series from its folder)."""
    status = os.stat(path)
    if stat.S_ISDIR(status.st_mode):
        folder = path
    elif not stat.S_ISREG(status.st_mode):
        # A pipe or a device would never end, or never begin: only files and folders are studies.
        raise OSError(f"{path}: not a file or folder")
    else:
        lower = path.lower()
        ending = next((e for e in _NIFTI_ENDINGS if lower.endswith(e)), None)
        if ending is None:
            folder = os.path.dirname(path) or "."
        else:
            stem = path[: -len(ending)]
            partners = {".hdr": ".img", ".img": ".hdr", ".hdr.gz": ".img.gz", ".img.gz": ".hdr.gz"}
            files = [path]
            if ending in partners:
                for candidate in (stem + partners[ending], stem + partners[ending].upper()):
                    if os.path.isfile(candidate):
                        files.append(candidate)
                        break
            return files
    with os.scandir(folder) as entries:
        return sorted(e.path for e in entries if e.is_file())


def input_identity(path: str) -> Dict[str, Any]:
    """Size, latest modification time and a hash of the names, sizes, times and first bytes of the
    files the input reads. Raises FileNotFoundError for a missing input."""
    digest = hashlib.sha256()
    size = 0
    latest = 0
    files = _files_of(path)
    for file in files:
        status = os.stat(file)
        size += status.st_size
        latest = max(latest, status.st_mtime_ns)
        digest.update(f"{os.path.basename(file)}\0{status.st_size}\0{status.st_mtime_ns}\0".encode())
        with open(file, "rb") as handle:
            digest.update(handle.read(HEADER_BYTES))
    return {"size": size, "mtime_ns": latest, "files": len(files), "header_sha256": digest.hexdigest()}


def _read_sidecar(path: Path) -> Optional[Dict[str, Any]]:
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except (OSError, ValueError):
        return None
    return data if isinstance(data, dict) else None


def _outputs_match(out: Path, recorded: Any, expected: Sequence[str]) -> bool:
    if not isinstance(recorded, dict) or sorted(recorded) != sorted(expected):
        return False
    for name in expected:
        try:
            if os.stat(out / name).st_size != recorded[name]:
                return False
        except OSError:
            return False
    return True


def already_done(job: Job, out: Path, run: Optional[str] = None) -> bool:
    """Whether job's outputs are in out, whole, from its input as it is now, its settings and this
    library; with run, only those that run wrote."""
    sidecar = _read_sidecar(out / job.sidecar)
    if sidecar is None or (run is not None and sidecar.get("run") != run):
        return False
    if sidecar.get("version") != _library_version() or sidecar.get("settings") != job.settings():
        return False
    if not _outputs_match(out, sidecar.get("outputs"), job.outputs):
        return False
    try:
        return bool(sidecar.get("input") == input_identity(job.path))
    except OSError:
        return False


def _write_whole(path: Path, text: str, scratch: Optional[Path] = None) -> None:
    """Writes a file under a temporary name beside it (or in scratch, a folder on the same file
    system) and renames it into place."""
    temporary = (scratch or path.parent) / f".{path.name}.{uuid.uuid4().hex[:12]}.tmp"
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        _remove(temporary)
        raise


def _remove(path: Path) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def _processors() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _dask(module: str = "distributed") -> Any:
    """A module of Dask (its distributed scheduler by default), imported when a batch needs it."""
    import importlib

    return importlib.import_module(module)


def _dask_worker() -> Any:
    """The Dask worker running this task, or None outside one."""
    try:
        return _dask().get_worker()
    except (ImportError, ValueError):
        return None


def _threads_on_this_worker(shares: Mapping[str, int]) -> int:
    """The library's threads for a study on this Dask worker: its host's processors shared among the
    threads of every worker the client saw on that host."""
    worker = _dask_worker()
    if worker is None:
        return 0
    host = _dask("distributed.comm.addressing").get_address_host(worker.address)
    if host in shares:
        return shares[host]
    return max(1, _processors() // max(1, int(getattr(worker, "nthreads", 1))))


def render_study(job: Job, out: str, run: str, threads: Union[int, Mapping[str, int], None]) -> Dict[str, Any]:
    """Renders one study into out through the run's folder; never raises for a study that cannot be
    read or rendered: the result says so. threads: the library's workers (0: every processor), or
    a share by host for a Dask worker."""
    start = time.perf_counter()
    started = time.time()
    # The process's processor time over the study: the library's and the encoders' threads, when
    # the worker renders one study at a time.
    processor_start = time.process_time()
    target = Path(out)
    # A folder of this attempt's own: an attempt on a worker that died may have left its folder.
    staging = target / (RUN_FOLDER_PREFIX + run) / f"{job.name}.{uuid.uuid4().hex[:8]}"
    try:
        if isinstance(threads, Mapping):
            threads = _threads_on_this_worker(threads)
        if threads is not None:
            vlmip.set_workers(threads)
        if already_done(job, target, run):
            # A worker that died after writing: the study's rerun finds its outputs in place.
            return {"status": "done", "seconds": time.perf_counter() - start, "outputs": job.outputs,
                    "message": "written earlier in this run"}
        identity = input_identity(job.path)
        study = vlmip.open(job.path, series=job.series, volume=job.volume)
        view = study.view(size=job.size, axis=job.axis, mode=job.mode, slab=job.slab, sampling=job.sampling,
                          window=job.view_window())
        notes = list(study.info.get("notes", [])) + list(view.notes)
        # Made only inside the run's folder: once the run has cleared it, a late worker writes nothing.
        os.mkdir(staging)
        for output in job.outputs:
            vlmip.cine(view, staging / output, angles=range(*job.angles), annotations=job.annotations)
        sizes = {output: os.stat(staging / output).st_size for output in job.outputs}
        # The old sidecar goes first, so that no sidecar ever vouches for outputs it did not see.
        _remove(target / job.sidecar)
        for output in job.outputs:
            os.replace(staging / output, target / output)
        seconds = time.perf_counter() - start
        sidecar = {
            "name": job.name, "input": identity, "settings": job.settings(), "version": _library_version(),
            "outputs": sizes, "run": run, "seconds": round(seconds, 3), "threads": vlmip.workers(),
            "host": socket.gethostname(), "worker": getattr(_dask_worker(), "address", None),
            "started": started, "finished": time.time(),
            "processor_seconds": round(time.process_time() - processor_start, 3),
        }
        _write_whole(target / job.sidecar, json.dumps(sidecar, indent=1, sort_keys=True) + "\n", staging)
        return {"status": "done", "seconds": seconds, "outputs": job.outputs, "message": "; ".join(notes)}
    except Exception as error:  # noqa: BLE001 - a study's failure is its row's, not the batch's
        return {"status": "failed", "seconds": time.perf_counter() - start, "outputs": [],
                "message": _describe(error)}
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def _describe(error: BaseException) -> str:
    if isinstance(error, FileNotFoundError) and error.filename:
        return f"{error.filename}: no such file or folder"
    text = str(error) or type(error).__name__
    return " ".join(text.split())


# --- the run folder -----------------------------------------------------------------------------


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _make_run_folder(out: Path, run: str) -> Path:
    folder = out / (RUN_FOLDER_PREFIX + run)
    folder.mkdir()
    _write_whole(folder / "owner.json", json.dumps({"host": socket.gethostname(), "pid": os.getpid()}) + "\n")
    return folder


def _clear_abandoned_runs(out: Path) -> None:
    """Removes the folders of earlier runs on this host whose process is gone (killed, say): their
    outputs never reached out. Runs of other hosts and live runs (other shards) are left alone."""
    host = socket.gethostname()
    for folder in out.glob(RUN_FOLDER_PREFIX + "*"):
        owner = _read_sidecar(folder / "owner.json")
        if owner and owner.get("host") == host and isinstance(owner.get("pid"), int) and not _alive(owner["pid"]):
            shutil.rmtree(folder, ignore_errors=True)


# --- progress -----------------------------------------------------------------------------------


def _duration(seconds: float) -> str:
    if seconds < 90:
        return f"{seconds:.0f} s"
    if seconds < 5400:
        return f"{seconds / 60:.0f} min"
    return f"{seconds / 3600:.1f} h"


class _Progress:
    """done / failed / remaining with an estimate of the time left: a bar redrawn on a terminal,
    one line a study otherwise, nothing when quiet."""

    _BAR = 30

    def __init__(self, stream: Optional[TextIO], total: int) -> None:
        self.stream = stream
        self.total = total
        try:
            self.terminal = stream is not None and stream.isatty()
        except (AttributeError, ValueError):
            self.terminal = False
        self.done = self.failed = self.skipped = 0
        self.start = time.monotonic()
        self.open = False

    @property
    def remaining(self) -> int:
        return self.total - self.done - self.failed

    def say(self, line: str) -> None:
        if self.stream is None:
            return
        if self.open:
            self.stream.write("\n")
            self.open = False
        self.stream.write(f"{_PROGRAM}: {line}\n")
        self.stream.flush()

    def skip(self, count: int) -> None:
        self.done += count
        self.skipped += count

    def begin(self) -> None:
        self.start = time.monotonic()

    def left(self) -> str:
        finished = self.done - self.skipped + self.failed
        if finished == 0 or self.remaining == 0:
            return ""
        return f", about {_duration((time.monotonic() - self.start) / finished * self.remaining)} left"

    def step(self, row: RowReport) -> None:
        if row.status == "failed":
            self.failed += 1
        else:
            self.done += 1
        if self.stream is None:
            return
        counts = f"{self.done} done, {self.failed} failed, {self.remaining} remaining{self.left()}"
        if not self.terminal:
            what = f"{row.job.name} in {row.seconds:.1f} s" if row.status != "failed" else f"{row.job.name}: {row.message}"
            self.stream.write(f"{_PROGRAM}: {self.done + self.failed}/{self.total} {row.status} {what}; {counts}\n")
            self.stream.flush()
            return
        if row.status == "failed":
            self.say(f"failed {row.job.name}: {row.message}")
        finished = self.done + self.failed
        filled = self._BAR * finished // max(1, self.total)
        self.stream.write(f"\r{_PROGRAM} [{'#' * filled}{'.' * (self._BAR - filled)}] {finished}/{self.total}  "
                          f"{counts}\x1b[K")
        self.stream.flush()
        self.open = True

    def finish(self) -> None:
        if self.open and self.stream is not None:
            self.stream.write("\n")
            self.stream.flush()
        self.open = False


# --- where it runs ------------------------------------------------------------------------------


Results = Iterator[Tuple[Job, Dict[str, Any]]]


def _run_here(jobs: Sequence[Job], out: Path, run: str, threads: int) -> Results:
    for job in jobs:
        yield job, render_study(job, str(out), run, threads)


def _host_shares(client: Any) -> Dict[str, int]:
    """Each host's processors over the threads of the workers on it."""
    get_address_host = _dask("distributed.comm.addressing").get_address_host
    workers = client.scheduler_info().get("workers", {})
    processors = client.run(_processors) if workers else {}
    threads: Dict[str, int] = {}
    cores: Dict[str, int] = {}
    for address, info in workers.items():
        host = get_address_host(address)
        threads[host] = threads.get(host, 0) + int(info.get("nthreads", 1))
        cores[host] = max(cores.get(host, 0), int(processors.get(address, 1)))
    return {host: max(1, cores[host] // max(1, threads[host])) for host in threads}


def _run_on_dask(client: Any, jobs: Sequence[Job], out: Path, run: str,
                 threads: Union[int, Mapping[str, int]]) -> Results:
    as_completed = _dask().as_completed
    by_key: Dict[str, Job] = {}
    futures = []
    for job in jobs:
        key = f"vlmip-batch-{run}-{job.index}"
        by_key[key] = job
        futures.append(client.submit(render_study, job, str(out), run, threads, key=key, pure=False))
    pending = set(futures)
    try:
        for future, result in as_completed(futures, with_results=True, raise_errors=False):
            pending.discard(future)
            job = by_key[future.key]
            if isinstance(result, BaseException):
                # The task itself failed outside the study's own error handling: its workers died.
                result = {"status": "failed", "seconds": 0.0, "outputs": [],
                          "message": f"the worker rendering it stopped: {_describe(result)}"}
            yield job, result
    finally:
        if pending:
            client.cancel(list(pending))


class _LocalDask:
    """A LocalCluster of worker processes on loopback for the batch's life, with its client. Its
    servers speak TLS with a certificate made for this cluster alone: a Dask scheduler runs what
    its clients send, and loopback is open to every user of the machine."""

    def __init__(self, workers: int) -> None:
        import logging

        distributed = _dask()
        dask = _dask("dask")
        try:
            security = _dask("distributed.security").Security.temporary()
        except ImportError as error:
            raise ImportError(f"the local cluster's certificate needs the cryptography package "
                              f"(Debian's python3-cryptography): {error}") from error
        # Dask starts its worker processes with a malloc trim threshold of 64 KiB, which makes a
        # study some 15% slower here (its buffers go back to the system and come again); the
        # rest of its environment for workers stays.
        environment = dict(dask.config.get("distributed.nanny.pre-spawn-environ", default={}) or {})
        environment.pop("MALLOC_TRIM_THRESHOLD_", None)
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environment}):
            # Every server of the cluster on loopback, the HTTP servers that come without a dashboard
            # too. Its logs stay quiet: a study's failure comes back in its row, a worker's death as
            # its studies' failures, and closing the cluster logs heartbeats that found it closed.
            self.cluster = distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", protocol="tls",
                security=security, dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                scheduler_kwargs={"dashboard": False}, silence_logs=logging.CRITICAL)
        self.client = distributed.Client(self.cluster)

    def close(self) -> None:
        try:
            self.client.close()
        finally:
            self.cluster.close()


# --- the batch ----------------------------------------------------------------------------------


def _write_report(path: Path, rows: Sequence[RowReport]) -> None:
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(REPORT_COLUMNS)
    for row in rows:
        writer.writerow([row.job.input, row.status, f"{row.seconds:.2f}", ";".join(row.outputs), row.message])
    _write_whole(path, buffer.getvalue())


def batch(
    manifest: Union[PathLike, Iterable[Mapping[str, Any]]],
    out: PathLike,
    client: Any = None,
    *,
    formats: Union[str, Iterable[str]] = DEFAULT_FORMATS,
    size: Union[str, Tuple[int, int]] = (512, 512),
    sampling: str = "linear",
    annotations: bool = True,
    angles: Optional[str] = None,
    axis: Optional[str] = None,
    mode: Optional[str] = None,
    slab: Optional[float] = None,
    window: Union[None, str, float] = None,
    level: Optional[float] = None,
    workers: Optional[int] = None,
    threads: Optional[int] = None,
    scheduler: Optional[str] = None,
    shard: Union[None, str, Tuple[int, int]] = None,
    force: bool = False,
    progress: Union[None, bool, TextIO] = None,
) -> BatchResult:
    """batch(manifest, out, client=None, *, formats=("mp4", "sheet"), size=(512, 512), sampling="linear", annotations=True, angles=None, axis=None, mode=None, slab=None, window=None, level=None, workers=None, threads=None, scheduler=None, shard=None, force=False, progress=None) -> BatchResult

    Renders every study of manifest (a CSV or JSON lines file, or rows as mappings) into the folder
    out (made when missing), as the module's help says. formats: some of mp4, webm, gif, dcm, sheet.
    size, sampling and annotations apply to every row; angles, axis, mode, slab, window and level to
    the rows that leave them empty. Where it runs: on client (a distributed.Client), else on the
    cluster at scheduler ("tcp://HOST:PORT"), else on a LocalCluster of workers processes (default
    one per processor, at most one per study) on loopback; shard (I, N) or "I/N" renders only the
    rows I, I + N, ... (counting from 1) here, without Dask, and reports into
    out/batch-report-I-of-N.csv. threads: the library's workers per study (default each worker
    process's share of the processors). force renders studies whose outputs already match.
    progress: a stream, False for none, None for standard error.

    Returns a BatchResult. Raises ManifestError (a ValueError) for a bad manifest, ValueError for bad
    options, OSError when the manifest cannot be read or out cannot be made; KeyboardInterrupt
    after writing the report of what was done.
    """
    common = _Common(
        formats=parse_formats(formats),
        size=parse_size(size) if isinstance(size, str) else (int(size[0]), int(size[1])),
        sampling=sampling,
        annotations=bool(annotations),
        defaults={"angles": angles, "axis": axis, "mode": mode,
                  "slab": None if slab is None else str(slab),
                  "window": None if window is None else str(window),
                  "level": None if level is None else str(level)},
    )
    _check_options(common, workers, threads, client, scheduler, shard)
    part = parse_shard(shard) if isinstance(shard, str) else shard
    jobs = read_manifest(manifest, common)
    if part is not None:
        jobs = [job for job in jobs if job.index % part[1] == part[0] - 1]

    target = Path(os.fsdecode(out))
    target.mkdir(parents=True, exist_ok=True)
    report = target / (REPORT if part is None else f"batch-report-{part[0]}-of-{part[1]}.csv")
    stream: Optional[TextIO] = sys.stderr if progress is None or progress is True else (progress or None)
    shown = _Progress(stream, len(jobs))
    rows: Dict[int, RowReport] = {}
    todo: List[Job] = []
    for job in jobs:
        if not force and already_done(job, target):
            rows[job.index] = RowReport(job, "skipped", 0.0, job.outputs, "its outputs match its input and settings")
        else:
            todo.append(job)
    shown.skip(len(jobs) - len(todo))

    run = time.strftime("%Y%m%d-%H%M%S-") + uuid.uuid4().hex[:8]
    _clear_abandoned_runs(target)
    local: Optional[_LocalDask] = None
    own_client = None
    try:
        if todo:
            _make_run_folder(target, run)
            processors = _processors()
            if part is not None:
                where = f"here (part {part[0]} of {part[1]})"
                results = _run_here(todo, target, run, threads if threads is not None else processors)
            elif client is not None or scheduler is not None:
                if client is None:
                    client = own_client = _dask().Client(scheduler)
                shares: Union[int, Mapping[str, int]] = threads if threads is not None else _host_shares(client)
                where = f"on the Dask cluster at {client.scheduler.address}"
                results = _run_on_dask(client, todo, target, run, shares)
            else:
                count = max(1, min(workers or processors, len(todo)))
                share = threads if threads is not None else max(1, round(processors / count))
                where = f"on a local cluster of {count} worker process{'es' if count > 1 else ''}, {share} thread{'s' if share > 1 else ''} each"
                local = _LocalDask(count)
                results = _run_on_dask(local.client, todo, target, run, share)
            already = f", {shown.skipped} already done" if shown.skipped else ""
            shown.say(f"{len(jobs)} stud{'ies' if len(jobs) != 1 else 'y'}{already}; rendering {len(todo)} {where}")
            shown.begin()
            for job, outcome in results:
                row = RowReport(job, outcome["status"], float(outcome["seconds"]), list(outcome["outputs"]),
                                str(outcome["message"]))
                rows[job.index] = row
                shown.step(row)
    except KeyboardInterrupt:
        shown.finish()
        _finish(target, run, rows, jobs, report, local, own_client)
        done, failed = _counts(rows)
        shown.say(f"interrupted: {done} done, {failed} failed, {len(jobs) - done - failed} not run; "
                  f"report {report}")
        raise
    except BaseException:
        shown.finish()
        _finish(target, run, rows, jobs, report, local, own_client)
        raise
    shown.finish()
    _finish(target, run, rows, jobs, report, local, own_client)
    done, failed = _counts(rows)
    result = BatchResult(done=done, failed=failed, remaining=len(jobs) - done - failed,
                         skipped=shown.skipped, rows=[rows[j.index] for j in jobs], report=report)
    already = f" ({result.skipped} already)" if result.skipped else ""
    shown.say(f"{result.done} done{already}, {result.failed} failed in "
              f"{_duration(time.monotonic() - shown.start)}; report {report}")
    return result


def _counts(rows: Mapping[int, RowReport]) -> Tuple[int, int]:
    """The rows done (skipped among them) and those failed."""
    statuses = [r.status for r in rows.values()]
    return statuses.count("done") + statuses.count("skipped"), statuses.count("failed")


def _finish(target: Path, run: str, rows: Dict[int, RowReport], jobs: Sequence[Job], report: Path,
            local: Optional[_LocalDask], own_client: Any) -> None:
    """Stops the workers this batch started, clears its run folder and writes the report."""
    try:
        if local is not None:
            local.close()
        if own_client is not None:
            own_client.close()
    finally:
        shutil.rmtree(target / (RUN_FOLDER_PREFIX + run), ignore_errors=True)
        for job in jobs:
            rows.setdefault(job.index, RowReport(job, "not run", 0.0, [], "the batch was interrupted first"))
        _write_report(report, [rows[j.index] for j in jobs])


def _check_options(common: _Common, workers: Optional[int], threads: Optional[int], client: Any,
                   scheduler: Optional[str], shard: Union[None, str, Tuple[int, int]]) -> None:
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise ValueError(f"workers: expected a number of worker processes from 1, got {workers!r}")
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or threads < 0):
        raise ValueError(f"threads: expected a number of library threads from 0 (every processor), got {threads!r}")
    chosen = [what for what, given in (("client", client is not None), ("scheduler", scheduler is not None),
                                       ("shard", shard is not None)) if given]
    if len(chosen) > 1:
        raise ValueError(f"give one of client, scheduler and shard, not {' and '.join(chosen)}")
    if workers is not None and chosen:
        raise ValueError(f"workers: sizes the local cluster, which {chosen[0]} replaces")
    if isinstance(shard, tuple):
        parse_shard(f"{shard[0]}/{shard[1]}")
    if scheduler is not None and not re.fullmatch(r"[a-z]+://\S+", scheduler):
        raise ValueError(f"scheduler {scheduler}: expected an address such as tcp://HOST:PORT")
    # The options every row takes, and the defaults of its columns, checked once as a row of their own.
    trouble = _ViewCheck().problem(size=common.size, sampling=common.sampling)
    if trouble:
        raise ValueError(trouble)
    try:
        _row_job({"input": "options"}, 0, "options", Path.cwd(), common, _ViewCheck())
    except ValueError as error:
        raise ValueError(f"options: {error}") from None


# --- the command --------------------------------------------------------------------------------


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=_PROGRAM,
        description="Renders a turning projection (and a contact sheet) of every study of MANIFEST into DIR, "
        "as 'vlmip cine' does, on Dask: a local cluster by default, an existing one with --scheduler, or "
        "one part of N without Dask with --shard. Resumable: a rerun renders only the studies whose "
        "outputs and sidecar do not match. MANIFEST is CSV with a header, or JSON lines, one study a row: "
        "input and optionally " + ", ".join(COLUMNS[1:]) + "; the options below stand in for empty values. "
        "Exit status: 0 all done, 1 some failed, 2 a bad manifest or option or Dask missing (nothing ran), "
        "130 interrupted (Ctrl-C), 143 stopped by SIGTERM.",
    )
    parser.add_argument("manifest", metavar="MANIFEST", help="the studies: CSV or JSON lines")
    parser.add_argument("--out", required=True, metavar="DIR", help="where the outputs and batch-report.csv go")
    parser.add_argument("--formats", default=",".join(DEFAULT_FORMATS), metavar="LIST",
                        help="outputs of each study, some of " + ",".join(FORMATS) + " (default %(default)s)")
    parser.add_argument("--size", default="512x512", metavar="WxH", help="frame size in pixels (default %(default)s)")
    parser.add_argument("--sampling", default="linear", metavar="S", help="linear (default) or nearest")
    parser.add_argument("--no-annotations", action="store_true", help="leave out the letters, scale bar and angle")
    parser.add_argument("--angles", metavar="FROM:TO:STEP", help="whole degrees, TO left out (default 0:360:5)")
    parser.add_argument("--axis", metavar="AXIS", help="head-foot (default), anterior-posterior or left-right")
    parser.add_argument("--mode", metavar="MODE", help="mip (default), minip, aip, mida, lmip or depth (RGB, coloured by depth)")
    parser.add_argument("--slab", metavar="MM", help="slab thickness in millimetres (default the whole depth)")
    parser.add_argument("--window", metavar="W|PRESET",
                        help="window width (with --level), a preset or auto (default a DICOM series' own, else auto)")
    parser.add_argument("--level", metavar="L", help="window centre, with a window width")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default one per processor, at most one a study)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="library threads per study (default each worker process's share of the processors)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster at tcp://HOST:PORT")
    parser.add_argument("--shard", metavar="I/N", help="render only part I of N (from 1), here, without Dask")
    parser.add_argument("--force", action="store_true", help="render every study, even those already done")
    parser.add_argument("--quiet", action="store_true", help="no progress, only problems")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The vlmip-batch command: returns its exit status."""
    parser = _parser()
    arguments = parser.parse_args(argv)
    # A job scheduler ends a job (Slurm at its time limit) with SIGTERM: the batch stops as on
    # Ctrl-C, with its report written and its unfinished files removed.
    try:
        previous: Any = signal.signal(signal.SIGTERM, _terminate)
    except ValueError:  # not the main thread, where signals are not handled
        previous = None
    try:
        result = batch(
            arguments.manifest, arguments.out, formats=arguments.formats, size=arguments.size,
            sampling=arguments.sampling, annotations=not arguments.no_annotations, angles=arguments.angles,
            axis=arguments.axis, mode=arguments.mode, slab=arguments.slab, window=arguments.window,
            level=arguments.level, workers=arguments.workers, threads=arguments.threads,
            scheduler=arguments.scheduler, shard=arguments.shard, force=arguments.force,
            progress=False if arguments.quiet else None,
        )
    except ManifestError as error:
        print(f"{_PROGRAM}: {arguments.manifest}: {error}", file=sys.stderr)
        return 2
    except (ValueError, ImportError) as error:
        # An ImportError: Dask's distributed scheduler (or what its local cluster needs) is missing.
        print(f"{_PROGRAM}: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{_PROGRAM}: {_describe(error)}", file=sys.stderr)
        return 2
    except _Terminated:
        return _TERMINATED
    except KeyboardInterrupt:
        return _INTERRUPTED
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)
    return 0 if result.ok else 1


class _CallableModule(types.ModuleType):
    """vlmip.batch is this module, and calling it runs a batch: vlmip.batch(manifest, out, ...)."""

    def __call__(self, manifest: Any, out: PathLike, client: Any = None, **options: Any) -> BatchResult:
        return batch(manifest, out, client, **options)


if __name__ == "__main__":
    # Run through the package's module, so that the jobs Dask sends name vlmip.batch, not __main__.
    from vlmip.batch import main as _main

    sys.exit(_main())
else:
    sys.modules[__name__].__class__ = _CallableModule

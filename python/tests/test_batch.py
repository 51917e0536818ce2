"""vlmip-batch: many studies on Dask as vlmip cine renders them, resumable, failures kept to their rows."""

from __future__ import annotations

import csv
import json
import os
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence

import nibabel as nib
import numpy as np
import pydicom
import pytest

import vlmip
import vlmip.batch as vb
from conftest import ramp_volume, write_ct_series

# Generous bounds that only a hang reaches; the tests wait for events, never for a time.
HANG = 300.0
FORMATS = ("mp4", "webm", "gif", "dcm", "sheet")
SMALL = {"size": "96x96", "angles": "0:360:30"}


# --- studies written by the tests ---------------------------------------------------------------


def voxels(seed: int, nz: int = 24, ny: int = 32, nx: int = 32) -> np.ndarray:
    """A ramp with a bright line that moves with seed, so that every study differs."""
    volume = ramp_volume(nz=nz, ny=ny, nx=nx).astype(np.int32)
    volume[:, (5 + 3 * seed) % ny, (7 + 5 * seed) % nx] = 3000 + 10 * seed
    return volume.astype(np.uint16)


def write_nifti(path: Path, data: np.ndarray, spacing=(0.9, 0.8, 2.0), pair: bool = False) -> Path:
    """(k, j, i) voxels (or a list of them: a 4-D file) as NIfTI, RAS with the given spacing."""
    affine = np.diag([*spacing, 1.0])
    array = np.stack([d.T for d in data], axis=-1) if isinstance(data, list) else data.T
    image = (nib.Nifti1Pair if pair else nib.Nifti1Image)(np.asfortranarray(array), affine)
    path.parent.mkdir(parents=True, exist_ok=True)
    nib.save(image, str(path))
    return path


def write_manifest(path: Path, rows: Sequence[Dict[str, object]]) -> Path:
    columns = list(dict.fromkeys(c for row in rows for c in row))
    with open(path, "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=columns)
        writer.writeheader()
        for row in rows:
            writer.writerow(row)
    return path


def read_report(path: Path) -> List[Dict[str, str]]:
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


@pytest.fixture(scope="module")
def mixed(tmp_path_factory) -> Dict[str, object]:
    """A dozen studies of every kind the batch reads, one damaged and one missing, and their manifest."""
    root = tmp_path_factory.mktemp("mixed")
    data = root / "data"
    write_nifti(data / "plain.nii.gz", voxels(1))
    write_nifti(data / "slab.nii", voxels(2))
    write_nifti(data / "pair.hdr", voxels(3), pair=True)
    write_nifti(data / "fourd.nii.gz", [voxels(4), voxels(5), voxels(6)])
    write_nifti(data / "hu.nii", voxels(7).astype(np.int16) - 1024)
    write_ct_series(data / "ct", voxels(8, nz=10), window=(500, 60))
    write_ct_series(data / "two", voxels(9, nz=8), description="first", series_number=1, prefix="a")
    write_ct_series(data / "two", voxels(10, nz=6), description="second", series_number=2, prefix="b")
    write_ct_series(data / "single", voxels(11, nz=7), prefix="slice")
    whole = write_nifti(data / "whole.nii.gz", voxels(12)).read_bytes()
    (data / "damaged.nii.gz").write_bytes(whole[: len(whole) // 2])
    rows = [
        {"input": "data/plain.nii.gz"},
        {"input": "data/plain.nii.gz", "name": "plain-minip", "mode": "minip", "window": "300", "level": "1200"},
        {"input": "data/slab.nii", "slab": "12", "axis": "left-right"},
        {"input": "data/pair.hdr", "angles": "0:180:20"},
        {"input": "data/fourd.nii.gz", "volume": "2"},
        {"input": "data/fourd.nii.gz", "name": "fourd-first"},
        {"input": "data/hu.nii", "window": "bone"},
        {"input": "data/ct"},
        {"input": "data/ct", "name": "ct-soft", "window": "soft", "mode": "aip"},
        {"input": "data/two", "name": "second", "series": "2"},
        {"input": "data/single/slice003.dcm", "axis": "anterior-posterior"},
        {"input": "data/damaged.nii.gz"},
        {"input": "data/missing/nothing.nii.gz"},
    ]
    manifest = write_manifest(root / "studies.csv", rows)
    names = ["plain", "plain-minip", "slab", "pair", "fourd", "fourd-first", "hu", "ct", "ct-soft", "second",
             "slice003", "damaged", "nothing"]
    return {"root": root, "manifest": manifest, "rows": rows, "names": names}


@pytest.fixture(scope="module")
def mixed_batch(mixed, tmp_path_factory):
    """The mixed manifest rendered once on a LocalCluster of two workers, one library thread each."""
    out = tmp_path_factory.mktemp("mixed-out")
    result = vlmip.batch(mixed["manifest"], out, workers=2, threads=1, formats=FORMATS, progress=False, **SMALL)
    return out, result


# --- what vlmip cine writes ---------------------------------------------------------------------


def tool_outputs(tool: Path, folder: Path, row: Dict[str, object], base: Path) -> None:
    """vlmip cine's outputs of a manifest row with SMALL's settings (on every processor, where the
    batch's studies were made with one library thread each)."""
    name = str(row.get("name") or vb.name_of_input(str(row["input"])))
    options = ["--size", SMALL["size"], "--angles", str(row.get("angles", SMALL["angles"]))]
    for column in ("mode", "slab", "axis", "series", "volume"):
        if column in row:
            options += [f"--{column}", str(row[column])]
    if "level" in row:
        options += ["--window", str(row["window"]), "--level", str(row["level"])]
    elif "window" in row:
        options += ["--preset", str(row["window"])]
    command = [str(tool), "cine", str(base / str(row["input"]))]
    folder.mkdir(parents=True, exist_ok=True)
    for outputs in (["--video", f"{name}.mp4", "--gif", f"{name}.gif", "--dicom", f"{name}.dcm",
                     "--sheet", f"{name}-sheet.png"], ["--video", f"{name}.webm"]):
        targets = [str(folder / o) if o.startswith(name) else o for o in outputs]
        done = subprocess.run(command + options + targets, capture_output=True, text=True, timeout=HANG)
        assert done.returncode == 0, done.stderr


def assert_same_dicom(mine: Path, theirs: Path, in_its_study: bool) -> None:
    """The same pictures and description; the same study when the input was DICOM (a NIfTI input's
    cine starts a study of its own, with new identifiers each time)."""
    a, b = pydicom.dcmread(mine), pydicom.dcmread(theirs)
    keywords = ["Modality", "PatientID", "SeriesDescription", "NumberOfFrames", "Rows", "Columns"]
    for keyword in keywords + (["StudyInstanceUID", "PatientName"] if in_its_study else []):
        assert a.get(keyword) == b.get(keyword), f"{mine.name}: {keyword}"
    np.testing.assert_array_equal(a.pixel_array, b.pixel_array)


def test_a_dozen_studies_render_as_vlmip_cine_with_failures_kept_to_their_rows(mixed, mixed_batch, tool, tmp_path):
    out, result = mixed_batch
    assert (result.done, result.failed, result.remaining, result.skipped) == (11, 2, 0, 0)
    report = read_report(out / "batch-report.csv")
    assert [r["input"] for r in report] == [r["input"] for r in mixed["rows"]]
    assert list(report[0]) == ["input", "status", "seconds", "outputs", "message"]
    statuses = {name: r["status"] for name, r in zip(mixed["names"], report)}
    assert statuses.pop("damaged") == "failed" and statuses.pop("nothing") == "failed"
    assert set(statuses.values()) == {"done"}
    assert "damaged.nii.gz" in report[11]["message"]
    assert "no such file or folder" in report[12]["message"] and "nothing.nii.gz" in report[12]["message"]
    assert "4-D" in report[5]["message"] and "the first is used" in report[5]["message"], "the reader's note"
    assert (out / "fourd.gif").read_bytes() != (out / "fourd-first.gif").read_bytes(), "volume 2 is not the first"

    for row, name, line in zip(mixed["rows"], mixed["names"], report):
        if line["status"] != "done":
            assert not list(out.glob(name + "*")), f"{name}: nothing written for a failed study"
            continue
        expected = [name + e for e in (".mp4", ".webm", ".gif", ".dcm", "-sheet.png")]
        assert line["outputs"].split(";") == expected
        theirs = tmp_path / name
        tool_outputs(tool, theirs, row, mixed["root"])
        for output in expected:
            if output.endswith(".dcm"):
                assert_same_dicom(out / output, theirs / output, ".nii" not in str(row["input"])
                                  and not str(row["input"]).endswith(".hdr"))
            else:
                assert (out / output).read_bytes() == (theirs / output).read_bytes(), output
        sidecar = json.loads((out / f"{name}.batch.json").read_text())
        assert sidecar["version"] == vlmip.__version__
        assert sidecar["settings"]["input"] == str(mixed["root"] / str(row["input"]))
        assert sidecar["outputs"] == {o: (out / o).stat().st_size for o in expected}
    assert not [p for p in out.iterdir() if p.name.startswith(".")], "the run's folder is gone"


def test_a_rerun_renders_only_what_changed(mixed, mixed_batch, tmp_path):
    first, _ = mixed_batch
    out = tmp_path / "out"
    shutil.copytree(first, out)
    run = dict(workers=2, threads=1, formats=FORMATS, progress=False, **SMALL)

    again = vlmip.batch(mixed["manifest"], out, **run)
    assert (again.done, again.skipped, again.rendered, again.failed) == (11, 11, 0, 2)
    assert [r.status for r in again.rows].count("skipped") == 11

    # A header byte changed with the size and modification time kept: the hash of the header sees it.
    slab = mixed["root"] / "data" / "slab.nii"
    status = slab.stat()
    data = bytearray(slab.read_bytes())
    data[148] = ord("x")  # the header's description
    slab.write_bytes(bytes(data))
    os.utime(slab, ns=(status.st_atime_ns, status.st_mtime_ns))
    # An output removed: its study is made again, whole.
    (out / "ct-soft.gif").unlink()
    # A sidecar of other settings: its study is made again.
    sidecar = json.loads((out / "pair.batch.json").read_text())
    sidecar["settings"]["angles"] = "0:360:5"
    (out / "pair.batch.json").write_text(json.dumps(sidecar))

    changed = vlmip.batch(mixed["manifest"], out, **run)
    rendered = {r.job.name for r in changed.rows if r.status == "done"}
    assert rendered == {"slab", "ct-soft", "pair"}
    assert changed.skipped == 8
    assert (out / "ct-soft.gif").read_bytes() == (first / "ct-soft.gif").read_bytes()

    forced = vlmip.batch(mixed["manifest"], out, force=True, **run)
    assert (forced.done, forced.skipped, forced.failed) == (11, 0, 2)
    changed_settings = vlmip.batch(mixed["manifest"], out, **{**run, "size": "48x48"})
    assert (changed_settings.rendered, changed_settings.skipped) == (11, 0)


# --- the command, interrupted -------------------------------------------------------------------


def batch_command() -> List[str]:
    """vlmip-batch as the package installs it beside the interpreter, else python -m vlmip.batch."""
    script = Path(sys.executable).parent / "vlmip-batch"
    return [str(script)] if script.is_file() else [sys.executable, "-m", "vlmip.batch"]


class Running:
    """A command whose standard error the test reads line by line, waiting for the lines it needs;
    in a process group of its own, which the running fixture ends if the test stops first."""

    def __init__(self, arguments: Sequence[object]) -> None:
        self.process = subprocess.Popen([str(a) for a in arguments], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, start_new_session=True)
        self.lines: List[str] = []
        self._buffer = b""
        self._selector = selectors.DefaultSelector()
        assert self.process.stderr is not None
        self._selector.register(self.process.stderr, selectors.EVENT_READ)

    def wait_for(self, accept) -> str:
        """The first line from now on that accept takes; fails if the command ends or hangs first."""
        deadline = time.monotonic() + HANG
        while True:
            while b"\n" in self._buffer:
                line, self._buffer = self._buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                self.lines.append(text)
                if accept(text):
                    return text
            left = deadline - time.monotonic()
            assert left > 0, "no such line before the bound:\n" + "\n".join(self.lines)
            if self._selector.select(timeout=left):
                chunk = os.read(self.process.stderr.fileno(), 65536)  # type: ignore[union-attr]
                assert chunk, "the command ended first:\n" + "\n".join(self.lines)
                self._buffer += chunk

    def finish(self) -> int:
        assert self.process.stderr is not None
        rest = self.process.stderr.read()
        self._buffer += rest
        self.lines += [l.decode(errors="replace") for l in self._buffer.split(b"\n") if l]
        self._buffer = b""
        return self.process.wait(timeout=HANG)


@pytest.fixture
def running():
    """Starts commands as Running; those still running when the test ends, and the worker
    processes they started, are ended."""
    started: List[Running] = []

    def start(arguments: Sequence[object]) -> Running:
        started.append(Running(arguments))
        return started[-1]

    yield start
    for command in started:
        try:
            os.killpg(command.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        command.process.wait(timeout=HANG)


def finished(line: str) -> Optional[int]:
    """N of a progress line 'vlmip-batch: N/TOTAL done NAME ...'."""
    head = line.split(" ", 2)
    if len(head) == 3 and head[0] == "vlmip-batch:" and "/" in head[1] and head[2].startswith("done "):
        return int(head[1].split("/")[0])
    return None


def whole(path: Path) -> bool:
    """Whether an output file is complete: its format's ending is there, or its boxes fill it."""
    data = path.read_bytes()
    if path.suffix == ".gif":
        return data.startswith(b"GIF89a") and data.endswith(b";")
    if path.suffix == ".png":
        return data.startswith(b"\x89PNG") and data[-8:-4] == b"IEND"
    if path.suffix == ".mp4":
        offset, kinds = 0, set()
        while offset + 8 <= len(data):
            (size,) = struct.unpack(">I", data[offset : offset + 4])
            kinds.add(data[offset + 4 : offset + 8])
            if size < 8:
                return False
            offset += size
        return offset == len(data) and {b"ftyp", b"moov", b"mdat"} <= kinds
    raise AssertionError(f"no check for {path}")


def listening_addresses(pids: Sequence[int]) -> List[str]:
    """Where the processes and their children listen for connections."""
    import psutil

    addresses = []
    for pid in pids:
        parent = psutil.Process(pid)
        for process in [parent, *parent.children(recursive=True)]:
            try:
                connections = process.connections(kind="inet")
            except psutil.NoSuchProcess:
                continue
            addresses += [c.laddr.ip for c in connections if c.status == psutil.CONN_LISTEN]
    return addresses


def numbered_studies(root: Path, names: Sequence[str], **shape: int) -> Path:
    """A manifest of one NIfTI file a name, each a study of its own."""
    for n, name in enumerate(names):
        write_nifti(root / name, voxels(n, **shape))
    return write_manifest(root / "studies.csv", [{"input": name} for name in names])


@pytest.fixture(scope="module")
def twelve(tmp_path_factory) -> Path:
    """Twelve studies that take a while each, so that a batch of them has a middle."""
    return numbered_studies(tmp_path_factory.mktemp("twelve"), [f"s{n:02d}.nii" for n in range(12)],
                            nz=40, ny=64, nx=64)


SLOWER = ["--formats", "gif,mp4", "--size", "256x256", "--angles", "0:360:1", "--threads", "1"]


def complete_rows(out: Path, names: Sequence[str]) -> set:
    """The studies whose sidecar vouches for outputs that are there, whole."""
    done = set()
    for name in names:
        sidecar = out / f"{name}.batch.json"
        if sidecar.exists():
            recorded = json.loads(sidecar.read_text())["outputs"]
            assert all((out / o).stat().st_size == size for o, size in recorded.items()), name
            done.add(name)
    return done


# Ctrl-C, and a job scheduler's end of a job.
@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)], ids=["SIGINT", "SIGTERM"])
def test_an_interrupted_batch_resumes_with_the_unfinished_studies_and_leaves_no_partial_file(twelve, tmp_path,
                                                                                              running, stop, status):
    out = tmp_path / "out"
    names = [f"s{n:02d}" for n in range(12)]
    first = running([*batch_command(), twelve, "--out", out, "--workers", "2", *SLOWER])
    first.wait_for(lambda line: finished(line) == 1)
    # The local cluster and its workers listen on loopback only.
    addresses = listening_addresses([first.process.pid])
    assert addresses and set(addresses) == {"127.0.0.1"}, addresses
    # Half way: six of the twelve done, the other six rendering or waiting.
    first.wait_for(lambda line: finished(line) == 6)
    first.process.send_signal(stop)
    assert first.finish() == status, "\n".join(first.lines)
    interrupted = [line for line in first.lines if line.startswith("vlmip-batch: interrupted: ")]
    assert len(interrupted) == 1, first.lines

    report = read_report(out / "batch-report.csv")
    statuses = [r["status"] for r in report]
    assert statuses.count("done") >= 6 and "not run" in statuses, statuses
    counts = f"{statuses.count('done')} done, 0 failed, {statuses.count('not run')} not run"
    assert interrupted[0].startswith(f"vlmip-batch: interrupted: {counts}; report "), interrupted
    complete = complete_rows(out, names)
    assert {n for n, s in zip(names, statuses) if s == "done"} <= complete
    for path in out.iterdir():
        assert not path.name.startswith("."), f"left behind: {path.name}"
        if path.suffix in (".gif", ".mp4"):
            assert whole(path), f"partial: {path.name}"

    rerun = running([*batch_command(), twelve, "--out", out, "--workers", "2", *SLOWER])
    assert rerun.finish() == 0, "\n".join(rerun.lines)
    again = read_report(out / "batch-report.csv")
    rendered = {n for n, r in zip(names, again) if r["status"] == "done"}
    assert rendered == set(names) - complete, "only the unfinished studies are rendered"
    assert {n for n, r in zip(names, again) if r["status"] == "skipped"} == complete
    assert len(rendered) == 12 - len(complete) >= 1
    assert complete_rows(out, names) == set(names)
    assert not [p for p in out.iterdir() if p.name.startswith(".")]


def test_the_local_cluster_takes_work_only_from_the_batch_that_started_it():
    from distributed import Client
    from distributed.security import Security

    local = vb._LocalDask(1)
    try:
        address = local.client.scheduler.address
        assert address.startswith("tls://127.0.0.1:"), address
        assert local.client.submit(os.getpid, pure=False).result(timeout=HANG) != os.getpid()
        # Another user's client: its own certificate is refused, and without TLS it never gets in.
        with pytest.raises(OSError, match="certificate"):
            Client(address, security=Security.temporary(), timeout=30)
        with pytest.raises(OSError):
            Client("tcp://" + address[len("tls://"):], timeout=3)
    finally:
        local.close()


# --- a real cluster on loopback -----------------------------------------------------------------


class LoopbackCluster:
    """dask-scheduler and two dask-worker processes (without nannies: each pid is its worker), all on
    127.0.0.1."""

    def __init__(self, folder: Path) -> None:
        self.processes: List[subprocess.Popen] = []
        scheduler_file = folder / "scheduler.json"
        # Without a dashboard the HTTP servers still start, on every interface unless told.
        common = ["--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
        self.scheduler = self._start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                      "--scheduler-file", scheduler_file, *common], folder / "scheduler.log")
        from distributed import Client

        self._wait(lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0, "the scheduler's file")
        self.address = json.loads(scheduler_file.read_text())["address"]
        self.workers = [self._start(["distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                                     "--nthreads", "1", "--no-nanny", "--name", f"w{n}", *common],
                                    folder / f"worker{n}.log") for n in range(2)]
        self.client = Client(self.address, timeout=HANG)
        self.client.wait_for_workers(2, timeout=HANG)
        pids = self.client.run(os.getpid)
        self.address_of = {pid: address for address, pid in pids.items()}

    def _start(self, arguments: Sequence[object], log: Path) -> subprocess.Popen:
        with open(log, "w") as sink:
            process = subprocess.Popen([sys.executable, "-m", *map(str, arguments)], stdout=sink,
                                       stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def _wait(self, condition, what: str) -> None:
        deadline = time.monotonic() + HANG
        while not condition():
            assert time.monotonic() < deadline, f"no {what} before the bound"
            assert all(p.poll() is None for p in self.processes), f"a process ended before {what}"
            time.sleep(0.05)

    def close(self) -> None:
        self.client.close()
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait(timeout=HANG)


@pytest.fixture
def loopback_cluster(tmp_path):
    cluster = LoopbackCluster(tmp_path)
    yield cluster
    cluster.close()


def test_a_cluster_on_loopback_reschedules_the_studies_of_a_killed_worker(loopback_cluster, twelve, tmp_path,
                                                                          running):
    cluster = loopback_cluster
    pids = [p.pid for p in cluster.processes]
    assert set(listening_addresses(pids)) == {"127.0.0.1"}
    out = tmp_path / "out"
    names = [f"s{n:02d}" for n in range(12)]
    command = [*batch_command(), twelve, "--out", out, "--scheduler", cluster.address, *SLOWER]

    first = running(command)
    assert first.finish() == 0, "\n".join(first.lines)
    assert any("the Dask cluster at " + cluster.address in line for line in first.lines)
    assert complete_rows(out, names) == set(names)
    first_run = {json.loads((out / f"{n}.batch.json").read_text())["run"] for n in names}
    assert len(first_run) == 1

    second = running([*command, "--force"])
    second.wait_for(lambda line: finished(line) == 2)
    victim = cluster.workers[1]
    victim_address = cluster.address_of[victim.pid]
    survivor_address = cluster.address_of[cluster.workers[0].pid]

    def victims_studies() -> List[str]:
        keys = cluster.client.processing(workers=[victim_address]).get(victim_address, [])
        return [k for k in keys if str(k).startswith("vlmip-batch-")]

    def unfinished(key: str) -> bool:
        """Whether the study of key has no sidecar of the second batch yet, its last step (the
        first batch's goes before the outputs are renamed into place)."""
        sidecar = out / f"{names[int(str(key).rsplit('-', 1)[1])]}.batch.json"
        try:
            return json.loads(sidecar.read_text())["run"] in first_run
        except FileNotFoundError:
            return True

    def frozen_in_the_middle_of_a_study() -> bool:
        """Stops the second worker where it stands; keeps it stopped if it holds a study it has not
        finished, else lets it go on."""
        assert second.process.poll() is None, "the batch ended before the second worker was caught"
        if not victims_studies():
            return False
        os.kill(victim.pid, signal.SIGSTOP)
        if any(unfinished(key) for key in victims_studies()):
            return True
        os.kill(victim.pid, signal.SIGCONT)
        return False

    # Stopped, the worker can neither finish its study nor report it: what the scheduler lists on
    # it now and has no sidecar is cut off by the kill, whatever the timing.
    cluster._wait(frozen_in_the_middle_of_a_study, "a study in the middle on the second worker")
    cut_off = [key for key in victims_studies() if unfinished(key)]
    assert cut_off
    victim.kill()
    victim.wait(timeout=HANG)
    assert second.finish() == 0, "\n".join(second.lines)

    report = read_report(out / "batch-report.csv")
    assert [r["status"] for r in report] == ["done"] * 12, report
    assert sorted(r["input"] for r in report) == sorted(f"{n}.nii" for n in names), "each study once"
    assert complete_rows(out, names) == set(names), "nothing lost"
    sidecars = {n: json.loads((out / f"{n}.batch.json").read_text()) for n in names}
    runs = {s["run"] for s in sidecars.values()}
    assert len(runs) == 1 and runs != first_run, "every study written by the second batch"
    for key in cut_off:
        index = int(str(key).rsplit("-", 1)[1])
        assert sidecars[names[index]]["worker"] == survivor_address, f"{key} was rescheduled"
    assert not [p for p in out.iterdir() if p.name.startswith(".")], "the killed worker's files are gone"
    for path in out.glob("*.mp4"):
        assert whole(path)


# --- shards, the manifest's checks, progress ----------------------------------------------------


@pytest.fixture(scope="module")
def seven(tmp_path_factory) -> Path:
    return numbered_studies(tmp_path_factory.mktemp("seven"), [f"t{n}.nii.gz" for n in range(7)], nz=8, ny=16, nx=16)


@pytest.mark.parametrize("count", [1, 3, 7, 9])
def test_the_shards_of_a_manifest_render_each_row_exactly_once(seven, tmp_path, count):
    out = tmp_path / "out"
    seen: List[str] = []
    for part in range(1, count + 1):
        result = vlmip.batch(seven, out, shard=f"{part}/{count}", formats="sheet", size="32x32",
                             angles="0:360:90", progress=False)
        assert result.failed == 0 and result.skipped == 0
        report = read_report(out / f"batch-report-{part}-of-{count}.csv")
        assert [r["input"] for r in report] == [r.job.input for r in result.rows]
        seen += [r["input"] for r in report if r["status"] == "done"]
    assert sorted(seen) == [f"t{n}.nii.gz" for n in range(7)]
    assert not (out / "batch-report.csv").exists()


def test_the_command_on_a_shard_and_its_progress_lines(seven, tmp_path):
    out = tmp_path / "out"
    command = [*batch_command(), seven, "--out", out, "--shard", "2/3", "--formats", "gif", "--size", "32x32",
               "--angles", "0:360:90"]
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=HANG)
    assert done.returncode == 0, done.stderr
    lines = done.stderr.splitlines()
    assert lines[0].startswith("vlmip-batch: 2 studies; rendering 2 here (part 2 of 3)")
    assert lines[1].startswith("vlmip-batch: 1/2 done t1 in ") and "1 done, 0 failed, 1 remaining" in lines[1]
    assert lines[2].startswith("vlmip-batch: 2/2 done t4 in ") and "0 remaining" in lines[2]
    assert sorted(p.name for p in out.glob("*.gif")) == ["t1.gif", "t4.gif"]


class Terminal:
    """A stream that says it is a terminal."""

    def __init__(self) -> None:
        self.text = ""

    def write(self, text: str) -> None:
        self.text += text

    def flush(self) -> None:
        pass

    def isatty(self) -> bool:
        return True


def test_a_terminal_shows_a_bar_with_done_failed_remaining_and_the_time_left(seven, tmp_path):
    (tmp_path / "rows.jsonl").write_text(
        "".join(json.dumps({"input": str(seven.parent / f"t{n}.nii.gz")}) + "\n" for n in range(3))
        + json.dumps({"input": str(tmp_path / "none.nii")}) + "\n")
    terminal = Terminal()
    result = vlmip.batch(tmp_path / "rows.jsonl", tmp_path / "out", shard="1/1", formats="sheet", size="32x32",
                         angles="0:360:90", progress=terminal)
    assert (result.done, result.failed, result.remaining) == (3, 1, 0)
    bars = [part for part in terminal.text.split("\r") if part.startswith("vlmip-batch [")]
    assert len(bars) == 4
    assert "1/4  1 done, 0 failed, 3 remaining, about " in bars[0] and " left" in bars[0]
    assert bars[-1].startswith("vlmip-batch [" + "#" * 30 + "] 4/4  3 done, 1 failed, 0 remaining")
    assert "failed none: " in terminal.text and "none.nii: no such file or folder" in terminal.text


BAD_MANIFESTS = [
    ("input,name\nx.nii,../up\n", ["line 2", "path separator"]),
    ("input,name\nx.nii,up..x\n", ["line 2", "'..'"]),
    ("input,name\nx.nii,a/b\n", ["line 2", "path separator"]),
    ("input,name\nx.nii,..\n", ["line 2", "not a file name"]),
    ("input,name\nx.nii,.hidden\n", ["line 2", "may not start with '.'"]),
    ("input\ndir/scan.nii.gz\nother/scan.nii\n", ["line 3", "'scan' is the name of line 2"]),
    ("input,name\na.nii,Scan\nb.nii,scan\n", ["line 3", "differs only in case"]),
    ("input,angle\nx.nii,0:360:5\n", ["line 1", "unknown column 'angle'"]),
    ("name\nx\n", ["line 1", "no 'input' column"]),
    ("input,name\n,x\n", ["line 2", "every row needs an input"]),
    ("input\nx.nii,extra\n", ["line 2", "2 values under a header of 1 columns"]),
    ("input\n", ["lists no studies"]),
    ("input,volume,series\nx.nii,-1,0\n", ["line 2", "volume -1", "series 0"]),
    ("input,angles\nx.nii,0:360:0\ny.nii,5:5:1\nz.nii,0:10:-1\nw.nii,0:1e3:1\n",
     ["line 2", "STEP must not be 0", "line 3", "equal", "line 4", "never goes", "line 5", "not a whole number"]),
    ("input,window,level\nx.nii,400,\ny.nii,,40\nz.nii,soft,40\nw.nii,-5,40\nv.nii,jet,\n",
     ["line 2", "needs a level", "line 3", "needs a window", "line 4", "not with soft", "line 5",
      "greater than 0", "line 6", "jet"]),
    ("input,mode,slab,axis\nx.nii,brightest,,\ny.nii,,-2,\nz.nii,,thick,\nw.nii,,,sideways\n",
     ["line 2", "brightest", "line 3", "greater than 0", "line 4", "thick", "line 5", "sideways"]),
    ('{"input": "x.nii"}\n{"input": "y.nii", "volume": true}\nnot json\n[1, 2]\n',
     ["line 2", "volume", "line 3", "not a JSON object", "line 4", "not a JSON object"]),
]


@pytest.mark.parametrize("text, words", BAD_MANIFESTS)
def test_a_bad_manifest_names_every_bad_row_before_anything_runs(tmp_path, capsys, text, words):
    manifest = tmp_path / ("studies.jsonl" if text.startswith("{") else "studies.csv")
    manifest.write_text(text)
    out = tmp_path / "out"
    assert vb.main([str(manifest), "--out", str(out), "--shard", "1/1"]) == 2
    message = capsys.readouterr().err
    assert "bad manifest" in message
    for word in words:
        assert word in message, f"{word!r} not in {message}"
    assert not out.exists(), "nothing ran"


@pytest.mark.parametrize(
    "options, words",
    [
        (["--formats", "mp4,avi"], "avi"),
        (["--formats", "gif,gif"], "twice"),
        (["--shard", "0/3"], "from 1 to N"),
        (["--shard", "4/3"], "from 1 to N"),
        (["--shard", "half"], "expected I/N"),
        (["--size", "0x10"], "from 1 to"),
        (["--size", "big"], "WIDTHxHEIGHT"),
        (["--workers", "0"], "worker processes"),
        (["--shard", "1/2", "--scheduler", "tcp://127.0.0.1:1"], "not scheduler and shard"),
        (["--shard", "1/2", "--workers", "2"], "which shard replaces"),
        (["--scheduler", "127.0.0.1"], "tcp://HOST:PORT"),
        (["--angles", "0:360"], "FROM:TO:STEP"),
    ],
)
def test_bad_options_stop_the_command_before_anything_runs(seven, tmp_path, capsys, options, words):
    out = tmp_path / "out"
    assert vb.main([str(seven), "--out", str(out), *options]) == 2
    assert words in capsys.readouterr().err
    assert not out.exists()


def test_a_missing_manifest_and_an_unusable_out_are_refused(seven, tmp_path, capsys):
    assert vb.main([str(tmp_path / "none.csv"), "--out", str(tmp_path / "out")]) == 2
    assert "none.csv" in capsys.readouterr().err
    (tmp_path / "file").write_text("")
    assert vb.main([str(seven), "--out", str(tmp_path / "file" / "out"), "--shard", "1/1"]) == 2
    assert "file" in capsys.readouterr().err


def test_a_pipe_or_a_device_as_input_fails_its_row_without_being_read(seven, tmp_path):
    os.mkfifo(tmp_path / "pipe.nii")
    rows = [{"input": str(tmp_path / "pipe.nii")}, {"input": "/dev/zero", "name": "zero"},
            {"input": str(seven.parent / "t0.nii.gz")}]
    result = vlmip.batch(rows, tmp_path / "out", shard="1/1", formats="gif", size="32x32", angles="0:360:90",
                         progress=False)
    assert [r.status for r in result.rows] == ["failed", "failed", "done"]
    assert all("not a file or folder" in r.message for r in result.rows[:2])


def test_rows_from_python_and_the_callable_module(seven, tmp_path):
    rows = [{"input": str(seven.parent / "t0.nii.gz"), "name": "first", "angles": "0:90:45"},
            {"input": str(seven.parent / "t1.nii.gz"), "mode": "minip"}]
    result = vlmip.batch(rows, tmp_path / "out", shard=(1, 1), formats=["sheet", "gif"], size=(32, 32),
                         progress=False)
    assert isinstance(result, vb.BatchResult) and result.ok
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [
        "batch-report-1-of-1.csv", "first-sheet.png", "first.batch.json", "first.gif", "t1-sheet.png",
        "t1.batch.json", "t1.gif"]
    settings = json.loads((tmp_path / "out" / "t1.batch.json").read_text())["settings"]
    assert settings["mode"] == "minip" and settings["formats"] == ["gif", "sheet"]
    with pytest.raises(vb.ManifestError) as raised:
        vlmip.batch([{"input": "x.nii", "name": "a/b"}, {"name": "y"}], tmp_path / "none", shard=(1, 1))
    assert len(raised.value.problems) == 2 and not (tmp_path / "none").exists()


def test_the_module_runs_as_a_command_without_warnings(seven, tmp_path):
    done = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-m", "vlmip.batch", "--help"],
                          capture_output=True, text=True, timeout=HANG)
    assert done.returncode == 0, done.stderr
    assert "--scheduler" in done.stdout and "--shard" in done.stdout


def test_the_folders_of_a_killed_run_go_and_those_of_a_live_run_stay(seven, tmp_path):
    out = tmp_path / "out"
    ended = subprocess.Popen(["true"])
    ended.wait()  # its pid names no live process now
    for run, pid in (("dead", ended.pid), ("live", os.getpid())):
        folder = out / f".vlmip-batch-{run}"
        (folder / "t0.1234").mkdir(parents=True)
        (folder / "t0.1234" / "t0.gif").write_bytes(b"GIF89a, half of it")
        (folder / "owner.json").write_text(json.dumps({"host": socket.gethostname(), "pid": pid}))
    result = vlmip.batch(seven, out, shard="1/1", formats="gif", size="32x32", angles="0:360:90", progress=False)
    assert result.ok
    assert not (out / ".vlmip-batch-dead").exists()
    assert (out / ".vlmip-batch-live" / "t0.1234" / "t0.gif").exists(), "a live run (another shard) is left alone"

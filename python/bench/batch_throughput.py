"""Throughput of vlmip.batch on a Dask LocalCluster of 1, 2, 4, 8 worker processes, each against 1.

200 studies of 128 x 128 x 96 (copies of the built-in phantom, one file each) go through
vlmip.batch with the command's default outputs (an MP4 turn and a contact sheet of 72 angles at
512 x 512), one library thread a study. The video encoders keep threads of their own (two an
encoder, whatever the library's count), so a study keeps more than one processor busy: the
cores/study column says how many (its processor time over its time), and --formats gif,sheet
measures studies that keep one busy. Each worker count gets a cluster of its own, started before
the clock starts (its start is reported apart), and renders every study (force) a number of
rounds; the figure is the median.

  studies/s      studies rendered a second, the cluster's start left out
  vs 1           that against one worker process (goal: at least 0.8 times the worker count, up to
                 the processors this process may run on); of linear: vs 1 over the worker count
  cores/study    the processors a study keeps busy, its processor time over its time
  cpu s          a study's processor time: when it stays while render s grows, the studies wait
                 for processors (the machine's other load), not for each other
  overhead       the scheduler's time per study: the gaps between one study's end and the next
                 one's start on each worker (from the sidecars' times), against a study's own
                 rendering time (goal: below 5%)

The reference, measured in the same run: the same studies rendered one after another in this
process without Dask (shard 1/1). The machine's load average is printed before each measurement;
a shared machine's load makes the ratios smaller than the hardware allows. Run with the package
importable, e.g.
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/batch_throughput.py
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

import vlmip
from vlmip.batch import _LocalDask


def make_studies(folder: Path, count: int, shape: Tuple[int, int, int]) -> Path:
    first = folder / "study000.nii"
    vlmip.phantom(nx=shape[0], ny=shape[1], nz=shape[2]).save(str(first))
    lines = ["input"]
    for n in range(count):
        name = folder / f"study{n:03d}.nii"
        if n:
            shutil.copyfile(first, name)
        lines.append(name.name)
    manifest = folder / "studies.csv"
    manifest.write_text("\n".join(lines) + "\n")
    return manifest


def gaps_and_renders(out: Path) -> Tuple[List[float], List[float], List[float]]:
    """The idle time between consecutive studies of a worker, each study's rendering time and its
    processor time."""
    by_worker: Dict[str, List[Tuple[float, float]]] = {}
    renders, processor = [], []
    for sidecar in out.glob("*.batch.json"):
        data = json.loads(sidecar.read_text())
        by_worker.setdefault(str(data.get("worker")), []).append((data["started"], data["finished"]))
        renders.append(data["finished"] - data["started"])
        processor.append(data["processor_seconds"])
    gaps = []
    for spans in by_worker.values():
        spans.sort()
        gaps += [max(0.0, b[0] - a[1]) for a, b in zip(spans, spans[1:])]
    return gaps, renders, processor


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load {one:.1f} / {five:.1f} / {fifteen:.1f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--studies", type=int, default=200)
    parser.add_argument("--shape", default="128x128x96", help="NXxNYxNZ voxels")
    parser.add_argument("--workers", default="1,2,4,8", help="worker process counts")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--formats", default="mp4,sheet")
    parser.add_argument("--size", default="512x512")
    parser.add_argument("--angles", default="0:360:5")
    parser.add_argument("--skip-reference", action="store_true", help="leave out the run without Dask")
    arguments = parser.parse_args()
    shape = tuple(int(v) for v in arguments.shape.lower().split("x"))
    counts = [int(v) for v in arguments.workers.split(",")]
    processors = len(os.sched_getaffinity(0))
    options = dict(formats=arguments.formats, size=arguments.size, angles=arguments.angles, threads=1,
                   force=True, progress=False)

    with tempfile.TemporaryDirectory(prefix="vlmip-batch-bench-") as scratch:
        root = Path(scratch)
        manifest = make_studies(root, arguments.studies, shape)  # type: ignore[arg-type]
        print(f"{arguments.studies} studies of {arguments.shape} voxels, {arguments.formats} at {arguments.size}, "
              f"angles {arguments.angles}, one library thread a study; {processors} processors")

        if not arguments.skip_reference:
            print(f"reference without Dask ({load()}) ...", flush=True)
            out = root / "reference"
            start = time.perf_counter()
            vlmip.batch(manifest, out, shard="1/1", **options)
            reference = arguments.studies / (time.perf_counter() - start)
            _, renders, processor = gaps_and_renders(out)
            print(f"  in this process, one after another: {reference:.2f} studies/s, render s "
                  f"{statistics.median(renders):.3f}, cpu s {statistics.median(processor):.3f}")
            shutil.rmtree(out)

        rates: Dict[int, float] = {}
        print(f"{'workers':>7} {'start s':>8} {'studies/s':>10} {'vs 1':>6} {'of linear':>9} "
              f"{'render s':>9} {'cpu s':>6} {'cores/study':>11} {'gap ms':>7} {'overhead':>8}  load before, after")
        for count in counts:
            before = load()
            started = time.perf_counter()
            cluster = _LocalDask(count)
            startup = time.perf_counter() - started
            measured: List[float] = []
            gaps: List[float] = []
            renders: List[float] = []
            processor: List[float] = []
            try:
                for round_ in range(arguments.rounds):
                    out = root / f"out-{count}-{round_}"
                    start = time.perf_counter()
                    result = vlmip.batch(manifest, out, client=cluster.client, **options)
                    seconds = time.perf_counter() - start
                    assert result.ok and result.rendered == arguments.studies, result
                    measured.append(arguments.studies / seconds)
                    g, r, c = gaps_and_renders(out)
                    gaps += g
                    renders += r
                    processor += c
                    shutil.rmtree(out)
            finally:
                cluster.close()
            rates[count] = statistics.median(measured)
            versus = rates[count] / rates[counts[0]] * counts[0] if counts[0] in rates else float("nan")
            gap = statistics.mean(gaps) if gaps else 0.0
            render = statistics.median(renders)
            cpu = statistics.median(processor)
            print(f"{count:>7} {startup:>8.2f} {rates[count]:>10.2f} {versus:>6.2f} {versus / count:>9.2f} "
                  f"{render:>9.3f} {cpu:>6.3f} {cpu / render:>11.2f} {gap * 1000:>7.1f} {gap / render:>8.1%}  "
                  f"{before}, {os.getloadavg()[0]:.1f}", flush=True)
        print(f"goal: 'of linear' at least 0.80 up to {processors} processors, overhead below 5%; {load()}")


if __name__ == "__main__":
    main()

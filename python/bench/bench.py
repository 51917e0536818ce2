"""Benchmarks of the Python package, each a ratio to a reference measured in the same run.

1. view.render of a cached 512 x 512 frame against the same GxStudyView::RenderFrame calls made
   in C++ (View._render_frames_in_cpp): the binding's cost per call (target: within 5%).
2. With the library's workers set to one, four Python threads rendering uncached angles, each on
   its own view of one study, against one thread doing the same: the GIL released (target: at
   least 3 times one thread's rate on 4 or more processors).

Medians of several rounds. Run with the package importable, e.g.
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench.py
"""

from __future__ import annotations

import argparse
import os
import statistics
import threading
import time

import vlmip

CH2 = "/usr/share/mricron/templates/ch2.nii.gz"


def cached_render(study: vlmip.Study, rounds: int, calls: int) -> None:
    view = study.view(size=(512, 512))
    view.render(30)  # projected and the window measured once; every call below fits the cache
    python, cpp = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            view.render(30)
        python.append((time.perf_counter() - start) / calls)
        cpp.append(view._render_frames_in_cpp(30, calls) / calls)
    p, c = statistics.median(python), statistics.median(cpp)
    print(f"cached 512 x 512 render: Python {p * 1e6:.1f} us, C++ {c * 1e6:.1f} us a frame; "
          f"ratio {p / c:.3f} (target <= 1.05)")


def threaded_uncached(study: vlmip.Study, rounds: int, frames: int, threads: int) -> None:
    vlmip.set_workers(1)
    try:
        def run(count: int, views: int) -> float:
            # Distinct whole-degree angles below 180, so that each render projects anew.
            made = [study.view(size=(512, 512), window=(200, 100)) for _ in range(views)]
            barrier = threading.Barrier(views + 1)

            def work(view: vlmip.View, first: int) -> None:
                barrier.wait()
                for k in range(count):
                    view.render(first + k)

            pool = [threading.Thread(target=work, args=(v, 1 + i * count)) for i, v in enumerate(made)]
            for t in pool:
                t.start()
            barrier.wait()
            start = time.perf_counter()
            for t in pool:
                t.join()
            return views * count / (time.perf_counter() - start)

        # One thread and several in turn, round after round, so that the load of a shared machine
        # weighs on both sides of each ratio alike.
        ones, manys, ratios = [], [], []
        for _ in range(rounds):
            ones.append(run(frames, 1))
            manys.append(run(frames, threads))
            ratios.append(manys[-1] / ones[-1])
    finally:
        vlmip.set_workers(0)
    print(f"uncached renders with 1 worker: 1 thread {statistics.median(ones):.1f} frames/s, {threads} threads "
          f"{statistics.median(manys):.1f} frames/s; ratio {statistics.median(ratios):.2f} "
          f"(target >= 3 on {os.cpu_count()} processors; rounds {min(ratios):.2f} to {max(ratios):.2f})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=200, help="cached renders a round")
    parser.add_argument("--frames", type=int, default=20, help="uncached renders a thread a round")
    parser.add_argument("--threads", type=int, default=4)
    arguments = parser.parse_args()
    study = vlmip.open(CH2)
    print(f"{study} on {vlmip.workers()} workers")
    cached_render(study, arguments.rounds, arguments.calls)
    threaded_uncached(study, arguments.rounds, arguments.frames, arguments.threads)


if __name__ == "__main__":
    main()

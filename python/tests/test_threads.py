"""Threads: views of one study on several threads at once give what one thread gives."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vlmip

ANGLES = [[3, 47, 91, 200], [11, 59, 133, 271], [23, 67, 150, 300], [31, 83, 171, 349]]


@pytest.fixture(scope="module")
def study() -> vlmip.Study:
    return vlmip.phantom(nx=128, ny=128, nz=96)


def serial(study, angles, **options):
    view = study.view(size=(256, 256), **options)
    return [(view.render(a), view.render(a, values=True), view.pick(a, 128, 120)) for a in angles]


def assert_same(results, expected):
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])
        assert got[2] == want[2]


@pytest.mark.parametrize("workers", [1, 0])
def test_four_threads_render_different_angles_as_one_thread_does(study, workers):
    expected = [serial(study, angles) for angles in ANGLES]
    vlmip.set_workers(workers)
    try:
        start = threading.Barrier(len(ANGLES))

        def run(angles):
            view = study.view(size=(256, 256))
            start.wait(timeout=120)  # all four begin together, each on its own view
            return [(view.render(a), view.render(a, values=True), view.pick(a, 128, 120)) for a in angles]

        with ThreadPoolExecutor(len(ANGLES)) as pool:
            results = list(pool.map(run, ANGLES))
    finally:
        vlmip.set_workers(0)
    for got, want in zip(results, expected):
        assert_same(got, want)


def test_threads_sharing_one_view_take_turns(study):
    """One view is not safe for concurrent calls in C++; through Python they take turns."""
    view = study.view(size=(256, 256), mode="minip")
    expected = {a: serial(study, [a], mode="minip")[0] for angles in ANGLES for a in angles}
    start = threading.Barrier(len(ANGLES))

    def run(angles):
        start.wait(timeout=120)
        out = []
        for a in angles:
            view.project_angles([a, a + 1])
            out.append((a, view.render(a), view.render(a, values=True)))
        return out

    with ThreadPoolExecutor(len(ANGLES)) as pool:
        for results in pool.map(run, ANGLES):
            for angle, frame, values in results:
                np.testing.assert_array_equal(frame, expected[angle][0])
                np.testing.assert_array_equal(values, expected[angle][1])


def test_a_study_made_from_an_array_serves_threads_after_the_name_is_gone():
    array = vlmip.phantom(nx=64, ny=64, nz=48).voxels.copy()
    study = vlmip.Study.from_array(array, spacing=(5, 5, 8), intercept=-1024, modality="CT")
    reference = [study.view(size=(128, 128)).render(a) for a in (0, 40, 80, 120)]
    del array

    def run(angle_and_frame):
        angle, frame = angle_and_frame
        np.testing.assert_array_equal(study.view(size=(128, 128)).render(angle), frame)

    with ThreadPoolExecutor(4) as pool:
        list(pool.map(run, zip((0, 40, 80, 120), reference)))

#!/usr/bin/env bash
# Reading a 512 x 512 x 256 int16 NIfTI file (134 MB) and the same file compressed: vlMip's reader
# (the read benchmarks of vlMipBench: read, converted to the volume's 16-bit codes) against
# nibabel reading the same file and copying its voxels into an array, taking turns in the same
# run, and the medians with their ratios.
#   bench/read/compare_nibabel.sh [BUILD_DIR]    (default build/rel; vlMipBench must be built)
# VLMIP_COMPARE_ROUNDS (default 3) rounds of VLMIP_COMPARE_READS (default 5) reads a side. Before
# each uncached read the file's pages leave the page cache (posix_fadvise: no privileges needed,
# and the rest of the machine's cache, shared with other work, stays). Needs Debian's python3
# with nibabel and numpy (/usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/rel}
bench="$build/bench/vlMipBench"
if [[ ! -x "$bench" ]]; then
  echo "compare_nibabel.sh: $bench is missing; build the vlMipBench target first" >&2
  exit 1
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/vlmip-nibabel-XXXXXX")
trap 'rm -rf "$folder"' EXIT

/usr/bin/python3 - "$bench" "$folder" "${VLMIP_COMPARE_ROUNDS:-3}" "${VLMIP_COMPARE_READS:-5}" <<'PY'
import gc, json, os, statistics, subprocess, sys, time

import nibabel as nib
import numpy as np

bench, folder, rounds, reads = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
plain = os.path.join(folder, "ct.nii")

# A CT-like volume: air around an elliptic body with noise, a bright bone column; x fastest on disk.
z, y, x = np.ogrid[0:256, 0:512, 0:512]
rng = np.random.default_rng(1)
body = ((x - 256) / 230.0) ** 2 + ((y - 256) / 180.0) ** 2 < 1
voxels = np.where(body, 40, -1000).astype(np.int16) + rng.integers(0, 60, size=(256, 512, 512), dtype=np.int16)
voxels[:, ((x - 180) ** 2 + (y - 256) ** 2 < 400)[0]] = 1500
image = nib.Nifti1Image(np.ascontiguousarray(voxels.transpose(2, 1, 0)), np.diag([0.7, 0.7, 1.0, 1.0]))
nib.save(image, plain)
nib.save(image, plain + ".gz")
del voxels, image, body

def drop(path):
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)

def nibabel_read(path, cached):
    times = []
    for _ in range(reads):
        gc.collect()
        if not cached:
            drop(path)
        start = time.perf_counter()
        data = np.array(np.asanyarray(nib.load(path).dataobj), copy=True)
        times.append(time.perf_counter() - start)
        del data
    return times

def vlmip_read():
    out = subprocess.run([bench, "--benchmark_filter=^BM_ReadNifti(Gz)?/", f"--benchmark_repetitions={reads}",
                          "--benchmark_format=json"], env=dict(os.environ, VLMIP_READ_BENCH_NIFTI=plain),
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
    return times

cases = [("plain, uncached", plain, False, "BM_ReadNifti/uncached/real_time"),
         ("plain, cached", plain, True, "BM_ReadNifti/cached/real_time"),
         (".nii.gz", plain + ".gz", True, "BM_ReadNiftiGz/real_time")]
nibabel = {c[0]: [] for c in cases}
ours = {c[0]: [] for c in cases}
for _ in range(rounds):
    for name, path, cached, _ in cases:
        nibabel[name] += nibabel_read(path, cached)
    measured = vlmip_read()
    for name, _, _, run in cases:
        ours[name] += measured.get(run, [])

print(f"512 x 512 x 256 int16 ({os.path.getsize(plain) / 1e6:.0f} MB, .gz {os.path.getsize(plain + '.gz') / 1e6:.0f} MB), "
      f"{os.cpu_count()} processors; medians of {rounds} rounds of {reads} reads a side")
print(f"{'':18} {'vlMip read+convert':>20} {'nibabel read+copy':>20} {'ratio':>7}")
for name, *_ in cases:
    a, b = statistics.median(ours[name]) * 1e3, statistics.median(nibabel[name]) * 1e3
    print(f"{name:18} {a:18.1f}ms {b:18.1f}ms {a / b:6.2f}x")
PY

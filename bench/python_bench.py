"""vornik.cut from Python against the same cut in C++ (bench_cutcall_bench) at 1 megapixel.

Usage: /usr/bin/python3 bench/python_bench.py [--build build-release] [--runs 5]
         [--rounds 3] [--size 1152x864]

Both sides cut the same generated photo-like scene with each pre-segmentation method and each
cut: C++ from packed buffers through a fresh cut session (image copy, seed encoding, snap,
labels out), Python through vornik.cut on NumPy arrays read from the files the C++ program
wrote. Prints the best
and the median of the runs and the extra cost of the Python call, then the speed-up of
threads cutting at once.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--runs", type=int, default=5, help="runs per round and side")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--size", default="1152x864")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np

    import vornik

    folder = tempfile.mkdtemp()
    try:
        program = os.path.join(build, "bin", "bench_cutcall_bench")
        subprocess.run([program, "--size", options.size, "--runs", "1", "--write", folder],
                       check=True, capture_output=True)
        image = vornik.read_image(os.path.join(folder, "scene.png"), rgb=True)
        seeds = vornik.read_image(os.path.join(folder, "scene-seeds.png"))
    finally:
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)

    # Rounds of C++ runs and Python runs in turn, so that a change of the machine's load
    # touches both sides alike.
    cases = [(method, kind) for kind in vornik.CUT_KINDS for method in vornik.SEGMENT_METHODS]
    cxx_times = {f"{m}/{k}": [] for m, k in cases}
    py_times = {f"{m}/{k}": [] for m, k in cases}
    foreground = {}
    masks = {}
    for _ in range(options.rounds):
        run = subprocess.run([program, "--size", options.size, "--runs", str(options.runs)],
                             check=True, capture_output=True, text=True)
        for line in run.stdout.split("\n"):
            fields = line.split()
            if fields and fields[0] == "method":
                cxx_times[fields[1]] += [float(t) for t in fields[3].split(",")]
                foreground[fields[1]] = int(fields[5])
        for method, kind in cases:
            name = f"{method}/{kind}"
            for _ in range(options.runs):
                start = time.perf_counter()
                masks[name] = vornik.cut(image, seeds, segment=method, cut=kind)
                py_times[name].append((time.perf_counter() - start) * 1000)

    pixels = image.shape[0] * image.shape[1]
    print(f"vornik.cut against C++, {image.shape[1]}x{image.shape[0]} "
          f"({pixels / 1e6:.2f} MP), {options.rounds} x {options.runs} runs each, times in ms")
    print(f"{'method/cut':<18} {'C++ best':>9} {'Py best':>9} {'extra':>7} "
          f"{'C++ med':>9} {'Py med':>9} {'extra':>7}")
    for name in cxx_times:
        if int(np.count_nonzero(masks[name])) != foreground[name]:
            sys.exit(f"python_bench: the {name} masks differ")
        c, p = sorted(cxx_times[name]), sorted(py_times[name])
        cb, pb, cm, pm = c[0], p[0], c[len(c) // 2], p[len(p) // 2]
        print(f"{name:<18} {cb:9.1f} {pb:9.1f} {100 * (pb / cb - 1):+6.1f}% "
              f"{cm:9.1f} {pm:9.1f} {100 * (pm / cm - 1):+6.1f}%")

    # The GIL is released during a cut: threads cutting at once share the cores.
    print(f"\n8 watershed cuts, one after another and on {options.threads} threads at once")
    start = time.perf_counter()
    for _ in range(8):
        vornik.cut(image, seeds)
    sequential = time.perf_counter() - start
    with concurrent.futures.ThreadPoolExecutor(options.threads) as pool:
        start = time.perf_counter()
        list(pool.map(lambda _: vornik.cut(image, seeds), range(8)))
        threaded = time.perf_counter() - start
    print(f"sequential {sequential * 1000:.0f} ms, threads {threaded * 1000:.0f} ms, "
          f"speed-up {sequential / threaded:.2f}x")


if __name__ == "__main__":
    main()

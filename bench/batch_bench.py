"""vornik.batch throughput: 32 images of 1 megapixel on a local cluster of 4 workers against 1.

Usage: /usr/bin/python3 bench/batch_bench.py [--build build-release] [--images 32]
         [--workers 1,4] [--size 1152x864]

The images are the generated photo-like scene of bench_cutcall_bench, each shifted by another
offset so that no two are alike, written with their seed files into a scratch folder. For each
worker count the whole command (python3 -m vornik.batch, cluster start and stop included) is
timed, and so is the cutting alone on a cluster that is already up (reading, cutting and writing
the mask and the cut-out of every image). Prints the times, images per second and the speed-up
over the first worker count.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--images", type=int, default=32)
    parser.add_argument("--workers", default="1,4")
    parser.add_argument("--size", default="1152x864")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    python_dir = os.path.join(build, "python")
    sys.path.insert(0, python_dir)
    import numpy as np
    from distributed import Client

    import vornik
    from vornik import batch

    scratch = tempfile.mkdtemp(prefix="vornik-batch-bench-")
    try:
        inputs = os.path.join(scratch, "in")
        os.mkdir(inputs)
        subprocess.run([os.path.join(build, "bin", "bench_cutcall_bench"), "--size", options.size,
                        "--runs", "1", "--write", scratch], check=True, capture_output=True)
        image = vornik.read_image(os.path.join(scratch, "scene.png"), rgb=True)
        seeds = vornik.read_image(os.path.join(scratch, "scene-seeds.png"))
        for k in range(options.images):
            shift = (k * 7, k * 11)
            vornik.write_image(os.path.join(inputs, f"scene{k:02d}.png"),
                               np.roll(image, shift, axis=(0, 1)))
            vornik.write_image(os.path.join(inputs, f"scene{k:02d}-seeds.png"),
                               np.roll(seeds, shift, axis=(0, 1)))
        jobs, _ = batch.find_jobs(inputs)
        settings = {"segment": "watershed", "cut": "classic", "edge_penalty": 35,
                    "region_size": 5, "cutout": "alpha"}
        environment = dict(os.environ, PYTHONPATH=python_dir)
        rows = []
        for workers in [int(w) for w in options.workers.split(",")]:
            outputs = os.path.join(scratch, f"out{workers}")
            os.mkdir(outputs)
            start = time.perf_counter()
            subprocess.run([sys.executable, "-m", "vornik.batch", inputs, outputs, "--workers",
                            str(workers)], check=True, capture_output=True, env=environment)
            command = time.perf_counter() - start
            with batch.local_cluster(workers) as cluster, Client(cluster) as client:
                client.wait_for_workers(workers)
                # One warm-up image per worker, so that every worker has imported vornik.
                batch.cut_all(client, jobs[:workers], outputs, settings, show_progress=False)
                start = time.perf_counter()
                failures = batch.cut_all(client, jobs, outputs, settings, show_progress=False)
                cutting = time.perf_counter() - start
            if failures:
                sys.exit(f"batch_bench: cuts failed: {failures}")
            rows.append((workers, command, cutting))
    finally:
        shutil.rmtree(scratch)

    print(f"vornik.batch, {options.images} images of {options.size} "
          f"({image.shape[0] * image.shape[1] / 1e6:.2f} MP), watershed, mask and cut-out")
    print(f"{'workers':>7} {'command s':>10} {'img/s':>7} {'speed-up':>9} "
          f"{'cutting s':>10} {'img/s':>7} {'speed-up':>9}")
    for workers, command, cutting in rows:
        print(f"{workers:>7} {command:10.2f} {options.images / command:7.2f} "
              f"{rows[0][1] / command:8.2f}x {cutting:10.2f} {options.images / cutting:7.2f} "
              f"{rows[0][2] / cutting:8.2f}x")


if __name__ == "__main__":
    main()

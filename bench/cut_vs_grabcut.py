#!/usr/bin/python3
"""The whole vornik-cut command against OpenCV's grabCut on the same image and strokes, side by
side in one run, and the peak resident memory of vornik-cut per megapixel.

Usage (from the repository, after a Release build in build-release):
  /usr/bin/python3 bench/cut_vs_grabcut.py [--build build-release] [--repeats 3]
      [--memory-sizes 1,4,16] [--skip-grabcut]

The scene is generated here: a shaded, speckled disc on a wood-grain background with sensor
noise, a foreground cross inside the disc and a background frame with two corner strokes.
grabCut gets the strokes as GC_FGD / GC_BGD, every other pixel GC_PR_BGD, GC_INIT_WITH_MASK and
5 iterations; its time covers the grabCut call only (no file reading or writing), while the
vornik-cut time is the whole process: start, reading both files, the cut and the writes of the
cut-out and of the watershed's working image (the mask for the comparison comes from a further,
untimed run).
Needs python3-opencv for /usr/bin/python3 and /usr/bin/time.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np


def make_scene(width, height, seed=7):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    side = min(width, height)
    cx, cy, radius = width / 2.0, height / 2.0, 0.3 * side
    scale = side / 200.0

    def smooth(cell, channel):
        lattice = np.random.default_rng(seed * 31 + channel).random(
            (int(height / cell) + 3, int(width / cell) + 3)).astype(np.float32)
        return cv2.resize(lattice, (width, height), interpolation=cv2.INTER_CUBIC)

    inside = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius ** 2
    dx, dy = (x - cx) / radius, (y - cy) / radius
    light = 0.8 + 0.25 * (-dx * 0.6 - dy * 0.6) / 1.2
    speckle = 30 * (rng.random((height, width), dtype=np.float32) - 0.5) + 20 * (
        smooth(4 * scale, 1) - 0.5)
    wave = np.sin((y + 6 * np.sin(x / (23.0 * scale))) / (3.5 * scale))
    grain = 0.5 + 0.5 * wave + 0.3 * (smooth(9 * scale, 2) - 0.5)
    fine = 18 * (rng.random((height, width), dtype=np.float32) - 0.5)
    r = np.where(inside, 235 * light + speckle, 95 + 45 * grain + fine)
    g = np.where(inside, 125 * light + 0.6 * speckle, 62 + 28 * grain + 0.8 * fine)
    b = np.where(inside, 35 * light + 0.3 * speckle, 40 + 14 * grain + 0.5 * fine)
    rgb = np.clip(np.rint(np.stack([r, g, b], axis=-1)), 0, 255).astype(np.uint8)

    # Strokes: 0 unmarked, 1 foreground, 2 background.
    marks = np.zeros((height, width), np.uint8)
    reach = 0.7 * radius
    ddx, ddy = x + 0.5 - cx, y + 0.5 - cy
    cross = ((np.abs(ddx) <= 1.5) & (np.abs(ddy) <= reach)) | (
        (np.abs(ddy) <= 1.5) & (np.abs(ddx) <= reach))
    margin = 4
    frame = (x < margin) | (y < margin) | (x >= width - margin) | (y >= height - margin)
    corners = (np.abs(np.abs(ddx) - np.abs(ddy)) <= 1.5) & (np.hypot(ddx, ddy) > radius * 1.25)
    marks[frame | corners] = 2
    marks[cross] = 1
    return rgb, marks


def write_inputs(folder, rgb, marks):
    image = os.path.join(folder, "image.png")
    seeds = os.path.join(folder, "seeds.png")
    cv2.imwrite(image, cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR))
    rgba = np.zeros(marks.shape + (4,), np.uint8)
    rgba[marks == 1] = (255, 0, 0, 255)
    rgba[marks == 2] = (0, 0, 255, 255)
    cv2.imwrite(seeds, cv2.cvtColor(rgba, cv2.COLOR_RGBA2BGRA))
    return image, seeds


def run_cut(tool, image, seeds, folder, method, timed=True, mask=False):
    command = [tool, image, seeds, "--segment", method, "--quiet",
               "--out", os.path.join(folder, "out.png")]
    if mask:
        command += ["--mask", os.path.join(folder, "mask-%s.png" % method)]
    if timed:
        start = time.perf_counter()
        subprocess.run(command, cwd=folder, check=True)
        return time.perf_counter() - start
    result = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=folder, check=True,
                            stderr=subprocess.PIPE, text=True)
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", result.stderr)
    seconds = 0.0
    for part in wall.group(1).split(":"):
        seconds = seconds * 60 + float(part)
    return int(peak.group(1)), seconds


def run_grabcut(rgb, marks, iterations=5):
    mask = np.full(marks.shape, cv2.GC_PR_BGD, np.uint8)
    mask[marks == 1] = cv2.GC_FGD
    mask[marks == 2] = cv2.GC_BGD
    bgd = np.zeros((1, 65), np.float64)
    fgd = np.zeros((1, 65), np.float64)
    bgr = cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)
    start = time.perf_counter()
    cv2.grabCut(bgr, mask, None, bgd, fgd, iterations, cv2.GC_INIT_WITH_MASK)
    seconds = time.perf_counter() - start
    return seconds, (mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--memory-sizes", default="1,4,16")
    parser.add_argument("--skip-grabcut", action="store_true")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "bin", "vornik-cut"))
    if not os.access(tool, os.X_OK):
        sys.exit("no vornik-cut at %s; build the Release tree first" % tool)
    with tempfile.TemporaryDirectory(prefix="vornik-grabcut-") as folder:
        rgb, marks = make_scene(1600, 1200)
        image, seeds = write_inputs(folder, rgb, marks)
        print("1600 x 1200, same image and strokes, %d runs each, best and median (s)"
              % args.repeats)
        print("%-40s %9s %9s" % ("", "best", "median"))
        cut = [run_cut(tool, image, seeds, folder, "watershed") for _ in range(args.repeats)]
        print("%-40s %9.3f %9.3f" % ("vornik-cut, watershed, whole process", min(cut),
                                     statistics.median(cut)))
        if not args.skip_grabcut:
            runs = [run_grabcut(rgb, marks) for _ in range(args.repeats)]
            grab = [seconds for seconds, _ in runs]
            print("%-40s %9.3f %9.3f" % ("OpenCV grabCut, 5 iterations, call only", min(grab),
                                         statistics.median(grab)))
            print("%-40s %9.1f" % ("grabCut time / vornik-cut time", min(grab) / min(cut)))
            run_cut(tool, image, seeds, folder, "watershed", mask=True)
            ours = cv2.imread(os.path.join(folder, "mask-watershed.png"), cv2.IMREAD_GRAYSCALE)
            agree = np.mean((ours > 0) == runs[0][1])
            print("%-40s %9.4f" % ("pixels labelled alike", agree))

        sizes = [float(s) for s in args.memory_sizes.split(",") if s]
        if sizes:
            print("\nvornik-cut --segment none, peak resident memory (/usr/bin/time -v)")
            print("%-8s %12s %10s %10s %8s" % ("MP", "size", "peak MB", "MB per MP", "wall s"))
        for mp in sizes:
            side = int(round((mp * 1e6 * 4 / 3) ** 0.5))
            width, height = side, int(round(mp * 1e6 / side))
            rgb, marks = make_scene(width, height)
            image, seeds = write_inputs(folder, rgb, marks)
            del rgb, marks
            peak, seconds = run_cut(tool, image, seeds, folder, "none", timed=False)
            pixels = width * height / 1e6
            print("%-8g %12s %10.1f %10.1f %8.2f" % (mp, "%dx%d" % (width, height), peak / 1024.0,
                                                     peak / 1024.0 / pixels, seconds))
            sys.stdout.flush()


if __name__ == "__main__":
    main()

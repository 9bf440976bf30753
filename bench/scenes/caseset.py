"""The broadened case set: which scenes each family makes, the tune / held-out split, the case
list (cases.tsv), the command-line filters every script takes, and the measures (IoU, the peer)."""
import argparse
import os
import time

import cv2
import numpy as np

from . import camouflage, gradient, photo, soft, strokes, thin, tray

# Family name, generator module. A scene's seed is its place in its family's SIZES; the split
# is fixed by the seed's parity (even: tune, odd: held-out), so both halves get every size.
FAMILIES = (("photo", photo), ("gradient", gradient), ("tray", tray), ("soft", soft),
            ("camouflage", camouflage), ("thin", thin))
HALVES = ("tune", "held-out")
COLUMNS = ("name", "family", "style", "half", "size", "seed")


def half_of(seed):
    return HALVES[seed % 2]


def planned_cases():
    """Every case of the set, in order: dicts of COLUMNS (size as "WxH")."""
    cases = []
    for family, module in FAMILIES:
        for seed, (w, h) in enumerate(module.SIZES):
            for style in strokes.STYLES:
                cases.append({"name": f"{family}-{seed}-{style}", "family": family,
                              "style": style, "half": half_of(seed), "size": f"{w}x{h}",
                              "seed": str(seed)})
    return cases


def make_case(case):
    """(image uint8 RGB, truth bool, labels int8) of one planned case; the same on every run.
    The scene depends on the family and seed only, so both styles stroke the same scene."""
    index = [f for f, _ in FAMILIES].index(case["family"])
    module = FAMILIES[index][1]
    seed = int(case["seed"])
    w, h = (int(v) for v in case["size"].split("x"))
    image, mask, strokable = module.scene(np.random.default_rng([index, seed]), w, h)
    style = strokes.STYLES.index(case["style"])
    rng = np.random.default_rng([index, seed, style + 1])
    labels = getattr(strokes, case["style"])(mask, strokable, rng)
    return image, mask, labels


def add_filters(parser):
    parser.add_argument("--half", choices=HALVES + ("all",), default="all",
                        help="the tune half, the held-out half or both (default)")
    parser.add_argument("--families", default="",
                        help="comma-separated families (default: all of them)")
    parser.add_argument("--styles", default="", help="comma-separated stroke styles")
    parser.add_argument("--limit", type=int, default=0, help="at most this many cases")
    parser.add_argument("--workers", type=int, default=4,
                        help="processes working on cases at once (results do not depend on it)")


def select(cases, args):
    """The cases that pass the filters of args, in the list's order."""
    families = [f for f in args.families.split(",") if f]
    styles = [s for s in args.styles.split(",") if s]
    for f in families:
        if f not in [name for name, _ in FAMILIES]:
            raise SystemExit(f"no family {f!r}; the families are "
                             + ", ".join(name for name, _ in FAMILIES))
    chosen = [c for c in cases if (args.half == "all" or c["half"] == args.half) and
              (not families or c["family"] in families) and
              (not styles or c["style"] in styles)]
    return chosen[:args.limit] if args.limit > 0 else chosen


def write_list(path, cases):
    with open(path, "w") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for c in cases:
            f.write("\t".join(c[k] for k in COLUMNS) + "\n")


def read_list(folder):
    with open(os.path.join(folder, "cases.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return [dict(zip(rows[0], r)) for r in rows[1:]]


def load(folder, name):
    """(image uint8 RGB, truth bool, labels int8) of a written case."""
    base = os.path.join(folder, name)
    image = cv2.cvtColor(cv2.imread(base + ".png", cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    truth = cv2.imread(base + "-mask.png", cv2.IMREAD_GRAYSCALE) > 127
    seeds = cv2.cvtColor(cv2.imread(base + "-seeds.png", cv2.IMREAD_UNCHANGED),
                         cv2.COLOR_BGRA2RGBA)
    return image, truth, strokes.labels_of(seeds)


def iou(mask, truth):
    union = np.count_nonzero(mask | truth)
    return np.count_nonzero(mask & truth) / union if union else 1.0


def peer(image, labels):
    """The peer's mask (bool) and seconds: grabCut, 5 iterations, strokes as sure labels, every
    other pixel probable background, initialised with the mask, its random start fixed."""
    mask = np.full(labels.shape, cv2.GC_PR_BGD, np.uint8)
    mask[labels == 0] = cv2.GC_BGD
    mask[labels == 1] = cv2.GC_FGD
    bgd = np.zeros((1, 65), np.float64)
    fgd = np.zeros((1, 65), np.float64)
    bgr = np.ascontiguousarray(image[:, :, ::-1])
    cv2.setRNGSeed(0)
    start = time.perf_counter()
    cv2.grabCut(bgr, mask, None, bgd, fgd, 5, cv2.GC_INIT_WITH_MASK)
    seconds = time.perf_counter() - start
    return (mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD), seconds


def worker_setup():
    """One thread per worker process for our cuts and the peer alike (no results change), so
    that several workers share the machine without oversubscribing it."""
    cv2.setNumThreads(1)

"""What the scene benchmarks share: their command line (build tree, set folder, filters), the
vornik module of the build tree, the set made when missing, and the tables they print."""
import argparse
import multiprocessing
import os
import subprocess
import sys

import numpy as np

from . import caseset

_BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse(description, extra=None):
    """The parsed command line: build (BUILD_DIR), folder (the set, BUILD_DIR/sceneset by
    default), the filters of caseset and the options extra adds."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("build", help="a build tree with the vornik module (Release)")
    parser.add_argument("folder", nargs="?", help="the set (default BUILD/sceneset, made when "
                                                  "missing by bench/make-scene-set)")
    parser.add_argument("--segment", default="watershed", help="pre-segmentation of our cuts")
    parser.add_argument("--json", help="also write every number measured into this file")
    caseset.add_filters(parser)
    if extra:
        extra(parser)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.folder = os.path.abspath(args.folder or os.path.join(args.build, "sceneset"))
    return args


def prepare(args):
    """The selected cases of the set (made first when missing). Sets VORNIK_THREADS, unless
    given, to the workers' share of four cores, and puts the build's module on the path."""
    if not os.path.exists(os.path.join(args.folder, "cases.tsv")):
        subprocess.run([sys.executable, os.path.join(_BENCH, "make-scene-set"), args.folder,
                        "--workers", str(max(1, args.workers))], check=True)
    os.environ.setdefault("VORNIK_THREADS", str(max(1, 4 // max(1, args.workers))))
    sys.path.insert(0, os.path.join(args.build, "python"))
    cases = caseset.select(caseset.read_list(args.folder), args)
    if not cases:
        raise SystemExit("no case passes the filters")
    return cases


def run(function, jobs, workers):
    """function over jobs in their order, in workers processes (one: in this process)."""
    if workers <= 1:
        caseset.worker_setup()
        return [function(job) for job in jobs]
    with multiprocessing.Pool(workers, initializer=caseset.worker_setup) as pool:
        return pool.map(function, jobs, chunksize=1)


def groups(cases):
    """(label, indices) of the groups the tables summarise: each family, each style, each
    family and style, each half present, and all."""
    out = []
    for key in ("family", "style"):
        for value in dict.fromkeys(c[key] for c in cases):
            out.append((value, [i for i, c in enumerate(cases) if c[key] == value]))
    for family in dict.fromkeys(c["family"] for c in cases):
        for style in dict.fromkeys(c["style"] for c in cases):
            idx = [i for i, c in enumerate(cases) if c["family"] == family and c["style"] == style]
            if idx:
                out.append((f"{family}/{style}", idx))
    halves = list(dict.fromkeys(c["half"] for c in cases))
    if len(halves) > 1:
        for half in halves:
            out.append((half, [i for i, c in enumerate(cases) if c["half"] == half]))
    out.append(("all", list(range(len(cases)))))
    return out


def mean(values):
    return float(np.mean(values)) if len(values) else float("nan")

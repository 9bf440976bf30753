"""Cut-outs of a whole folder on a Dask cluster.

    python3 -m vornik.batch INPUT_DIR OUTPUT_DIR [--scheduler ADDRESS] [--workers N]
                            [--segment METHOD] [--cut KIND] [--edge-penalty N]
                            [--region-size N] [--cutout alpha|white|none]

Every image NAME.png (or of any type the toolkit reads: .jpg, .bmp, ...) of INPUT_DIR that has
a seed file NAME-seeds.png next to it is cut; OUTPUT_DIR receives NAME-mask.png (255
foreground, 0 background) and NAME-cutout.png. Each file is written whole or not at all: it is written under a temporary name
in OUTPUT_DIR and renamed into place. Without --scheduler a local cluster of N worker processes
is started; with one the cuts are sent to that cluster, whose workers must import vornik and see
both folders under the same paths. Nothing is retried: a cut that fails, or whose worker dies,
is reported. The run ends with a table of the failed files and their messages and exits with
status 1 if any failed (2 for a usage error).
"""

import argparse
import logging
import os
import sys
import tempfile

from . import _vornik

#: Every extension the toolkit reads (its own format table), so that any image it can cut is found.
IMAGE_EXTENSIONS = _vornik.image_extensions()
SEEDS_SUFFIX = "-seeds.png"


def find_jobs(input_dir):
    """The images of input_dir with their seed files, by name.

    Returns (jobs, failures): jobs are (name, image path, seeds path) in name order; failures
    are (file, message) for images without a seed file.
    """
    jobs, failures = [], []
    entries = sorted(os.listdir(input_dir))
    stems = {os.path.splitext(entry)[0] for entry in entries}
    for entry in entries:
        stem, extension = os.path.splitext(entry)
        path = os.path.join(input_dir, entry)
        if extension.lower() not in IMAGE_EXTENSIONS or stem.endswith("-seeds"):
            continue
        # The outputs of an earlier run into the same folder are no inputs.
        if any(stem.endswith(suffix) and stem[:-len(suffix)] + "-seeds" in stems
               for suffix in ("-mask", "-cutout")):
            continue
        if not os.path.isfile(path):
            continue
        seeds = os.path.join(input_dir, stem + SEEDS_SUFFIX)
        if os.path.isfile(seeds):
            jobs.append((stem, path, seeds))
        else:
            failures.append((path, f"no seed file {stem + SEEDS_SUFFIX}"))
    return jobs, failures


def write_whole(path, array):
    """Writes array to path all-or-nothing: a temporary file in the same folder, then a rename."""
    import vornik

    folder, name = os.path.split(path)
    extension = os.path.splitext(name)[1]
    handle, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=extension, dir=folder)
    os.close(handle)
    try:
        vornik.write_image(temporary, array)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def cut_one(name, image_path, seeds_path, output_dir, settings):
    """One cut on a worker: reads both files, cuts, writes the mask and the cut-out.

    Returns the paths written. Raises the error of the step that failed.
    """
    import numpy as np

    import vornik

    image = vornik.read_image(image_path, rgb=True)
    seeds = vornik.read_seeds(seeds_path)
    mask = vornik.cut(image, seeds, segment=settings["segment"], cut=settings["cut"],
                      edge_penalty=settings["edge_penalty"], region_size=settings["region_size"])
    outputs = [(os.path.join(output_dir, name + "-mask.png"),
                np.where(mask, 255, 0).astype(np.uint8))]
    if settings["cutout"] != "none":
        outputs.append((os.path.join(output_dir, name + "-cutout.png"),
                        vornik.cutout(image, mask, alpha=settings["cutout"] == "alpha")))
    for path, array in outputs:
        write_whole(path, array)
    return [path for path, _ in outputs]


def _option(name):
    """The option of a setting as vornik-cut spells it: --edge-penalty for edge_penalty."""
    return "--" + name.replace("_", "-")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m vornik.batch",
        description="Cuts every NAME.png (or .jpg, ...) of INPUT_DIR with its NAME-seeds.png on "
        "a Dask cluster and writes NAME-mask.png and NAME-cutout.png into OUTPUT_DIR.")
    parser.add_argument("input_dir", metavar="INPUT_DIR")
    parser.add_argument("output_dir", metavar="OUTPUT_DIR")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    # The cut settings, their defaults, ranges and spellings from the table vornik-cut reads.
    table = _vornik.settings()
    numbers = [name for name, row in table.items() if "spellings" not in row]
    for name in (name for name in table if name not in numbers):
        row = table[name]
        parser.add_argument(_option(name), choices=row["spellings"], default=row["default"],
                            help=f"{row['description']} (default {row['default']})")
    for name in numbers:
        row = table[name]
        unit = f" in {row['unit']}" if row["unit"] else ""
        parser.add_argument(_option(name), default=row["default"], metavar="N",
                            help=f"{row['description']}{unit}, {row['lowest']} to "
                            f"{row['highest']} (default {row['default']})")
    parser.add_argument("--cutout", choices=("alpha", "white", "none"), default="alpha",
                        help="the cut-out written beside the mask: transparent background "
                        "(default), on white, or none")
    options = parser.parse_args(argv)
    if options.workers < 1:
        parser.error("--workers takes 1 or more")
    for name in numbers:
        # Read as vornik-cut reads the option, with its message.
        text = str(getattr(options, name))
        accepted, message = _vornik.check_setting(name, text, _option(name))
        if not accepted:
            parser.error(message)
        setattr(options, name, int(text))
    if not os.path.isdir(options.input_dir):
        parser.error(f"no input folder {options.input_dir!r}")
    if not os.path.isdir(options.output_dir):
        parser.error(f"no output folder {options.output_dir!r}")
    return options


def print_failures(failures, out=sys.stdout):
    if not failures:
        return
    width = max(len("file"), *(len(path) for path, _ in failures))
    print(f"\n{len(failures)} of the cut-outs failed:", file=out)
    print(f"{'file':<{width}}  message", file=out)
    print(f"{'-' * width}  {'-' * 7}", file=out)
    for path, message in failures:
        print(f"{path:<{width}}  {message}", file=out)


def cut_all(client, jobs, output_dir, settings, show_progress=True):
    """Cuts jobs ((name, image path, seeds path) as find_jobs gives them) on the cluster of
    client into output_dir, nothing retried. Returns the failures as (image path, message)."""
    from distributed import progress, wait

    from vornik import batch as this  # by its own name, so that workers can import the task

    # Workers may run elsewhere and in other folders: they get absolute paths.
    output_dir = os.path.abspath(output_dir)
    futures = [client.submit(this.cut_one, name, os.path.abspath(image), os.path.abspath(seeds),
                             output_dir, settings, key=f"vornik-cut-{name}-{k}", retries=0,
                             pure=False)
               for k, (name, image, seeds) in enumerate(jobs)]
    if futures:
        if show_progress:
            progress(futures)
        wait(futures)
    failures = []
    for (_, image, _), future in zip(jobs, futures):
        if future.status != "finished":
            error = future.exception()
            failures.append((image, f"{type(error).__name__}: {error}"))
    return failures


def local_cluster(workers):
    """A local cluster of worker processes with one thread each, quiet but for errors."""
    import dask
    from distributed import LocalCluster

    # The cores are shared out among the workers for the libraries' parallel loops (whose
    # results do not depend on the thread count), unless VORNIK_THREADS says otherwise.
    env = {}
    if "VORNIK_THREADS" not in os.environ:
        env["VORNIK_THREADS"] = str(max(1, (os.cpu_count() or 1) // workers))
    # Workers forked from a fresh server process start and stop faster than spawned ones and
    # share none of this process's threads.
    with dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"}):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            dashboard_address=None, silence_logs=logging.ERROR, env=env)


def run(options):
    import dask
    from distributed import Client

    jobs, failures = find_jobs(options.input_dir)
    settings = {"segment": options.segment, "cut": options.cut,
                "edge_penalty": options.edge_penalty, "region_size": options.region_size,
                "cutout": options.cutout}
    # A task whose worker dies is not sent to another one: it fails and is reported.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = None if options.scheduler else local_cluster(options.workers)
        client = Client(options.scheduler or cluster)
        try:
            cut_failures = cut_all(client, jobs, options.output_dir, settings)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    failures = sorted(failures + cut_failures)
    print(f"\n{len(jobs) - len(cut_failures)} of {len(jobs)} images cut")
    print_failures(failures)
    return 1 if failures else 0


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    return run(options)


if __name__ == "__main__":
    sys.exit(main())

"""Cut-outs of a whole folder on a Dask cluster.

    python3 -m vornik.batch INPUT_DIR OUTPUT_DIR [--scheduler ADDRESS] [--workers N]
                            [--segment METHOD] [--cut KIND] [--edge-penalty N]
                            [--region-size N] [--cutout alpha|white|none]

Every image NAME.png (or of any type the toolkit reads: .jpg, .bmp, ...) of INPUT_DIR that has
a seed file NAME-seeds.png next to it is cut; OUTPUT_DIR (made when missing) receives
NAME-mask.png (255 foreground, 0 background) and NAME-cutout.png. Each file is written whole or
not at all: it is written under a temporary name in OUTPUT_DIR and renamed into place. Without
--scheduler a local cluster of N worker processes is started; with one the cuts are sent to
that cluster, whose workers must import vornik and see both folders under the same paths.
Nothing is retried, whatever the cluster's settings: a cut that fails, or whose worker dies, is
reported. The run ends with the count of images cut among all images found (an image without a
seed file counts as failed), a table of the failed files and their messages, and exits with
status 1 if any failed (2 for a usage error).
"""

import argparse
import logging
import os
import sys
import tempfile
import uuid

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


class WorkerDied(RuntimeError):
    """A cut whose worker process died before the cut ended (killed, out of memory, crashed)."""


WORKER_DIED = "the worker process running this cut died before it ended"


def claim_first_attempt(key):
    """Marks the task called key as started, in the scheduler's metadata of that task (which the
    scheduler drops with the task). Raises WorkerDied when an earlier attempt has marked it: a
    cluster runs a task again after its worker died, as often as its own settings say, and a cut
    is never run twice."""
    from distributed import get_client

    client = get_client()
    if client.get_metadata(key, None) is not None:
        raise WorkerDied(WORKER_DIED)
    client.set_metadata(key, "started")


def cut_one(name, image_path, seeds_path, output_dir, settings, key=None):
    """One cut on a worker: reads both files, cuts, writes the mask and the cut-out. key: the
    task's key on the cluster, whose second attempt raises WorkerDied (None: no such check).

    Returns the paths written. Raises the error of the step that failed.
    """
    import numpy as np

    import vornik

    if key is not None:
        claim_first_attempt(key)
    image = vornik.read_image(image_path, rgb=True)
    seeds = vornik.read_seeds(seeds_path)
    mask = vornik.cut(image, seeds, segment=settings["segment"], cut=settings["cut"],
                      edge_penalty=settings["edge_penalty"], region_size=settings["region_size"],
                      only_stroked_pieces=settings.get("only_stroked_pieces", False))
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
    numbers = [name for name, row in table.items() if "lowest" in row]
    switches = [name for name, row in table.items() if "lowest" not in row and
                "spellings" not in row]
    for name in (name for name in table if "spellings" in table[name]):
        row = table[name]
        parser.add_argument(_option(name), choices=row["spellings"], default=row["default"],
                            help=f"{row['description']} (default {row['default']})")
    for name in switches:
        parser.add_argument(_option(name), action="store_true", default=table[name]["default"],
                            help=table[name]["description"])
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
    if os.path.exists(options.output_dir) and not os.path.isdir(options.output_dir):
        parser.error(f"the output folder {options.output_dir!r} is a file")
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


def describe_failure(future):
    """The message of a future that did not finish: the worker's death in our words (whether
    the scheduler gave up on the task or its second attempt refused to run), else the error."""
    from distributed import KilledWorker

    if future.status == "cancelled":
        return "the cluster cancelled this cut"
    error = future.exception()
    if isinstance(error, (KilledWorker, WorkerDied)):
        return f"WorkerDied: {WORKER_DIED}"
    return f"{type(error).__name__}: {error}"


def cut_all(client, jobs, output_dir, settings, show_progress=True):
    """Cuts jobs ((name, image path, seeds path) as find_jobs gives them) on the cluster of
    client into output_dir, nothing retried. Returns the failures as (image path, message).
    show_progress: a line "N of M images done" on standard error while they run, when it is a
    terminal."""
    from distributed import as_completed

    from vornik import batch as this  # by its own name, so that workers can import the task

    # Workers may run elsewhere and in other folders: they get absolute paths. Keys are unique
    # to this run, so that a cluster shared by several runs never mixes their tasks up.
    output_dir = os.path.abspath(output_dir)
    token = uuid.uuid4().hex
    futures, images = [], {}
    for k, (name, image, seeds) in enumerate(jobs):
        key = f"vornik-cut-{name}-{k}-{token}"
        images[key] = image
        futures.append(client.submit(this.cut_one, name, os.path.abspath(image),
                                     os.path.abspath(seeds), output_dir, settings, key, key=key,
                                     retries=0, pure=False))
    failures = []
    show_progress = show_progress and sys.stderr.isatty()
    # Dask's own progress bar is not used: its feed on the scheduler ends with a traceback when
    # the local cluster shuts down.
    for done, future in enumerate(as_completed(futures), 1):
        if future.status != "finished":
            failures.append((images[future.key], describe_failure(future)))
        if show_progress:
            print(f"\r{done} of {len(jobs)} images done", end="", file=sys.stderr, flush=True)
    if show_progress and jobs:
        print(file=sys.stderr)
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


def settle(client, workers, seconds=30):
    """Waits (at most seconds) until the local cluster has its workers again: one started in
    place of a worker that died, and closed while it starts, ends with a traceback."""
    try:
        client.wait_for_workers(workers, timeout=seconds)
    except TimeoutError:  # a worker that never comes back is no reason to fail the run
        pass


def run(options):
    import dask
    from distributed import Client

    jobs, failures = find_jobs(options.input_dir)
    try:
        os.makedirs(options.output_dir, exist_ok=True)
    except OSError as error:
        print(f"python3 -m vornik.batch: cannot make the output folder "
              f"{options.output_dir!r}: {error.strerror}", file=sys.stderr)
        return 1
    settings = {"segment": options.segment, "cut": options.cut,
                "edge_penalty": options.edge_penalty, "region_size": options.region_size,
                "only_stroked_pieces": options.only_stroked_pieces,
                "cutout": options.cutout}
    # A task whose worker dies is not sent to another one: it fails and is reported.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = None if options.scheduler else local_cluster(options.workers)
        client = Client(options.scheduler or cluster)
        try:
            cut_failures = cut_all(client, jobs, options.output_dir, settings)
        finally:
            if cluster is not None:
                settle(client, options.workers)
            client.close()
            if cluster is not None:
                cluster.close()
    failures = sorted(failures + cut_failures)
    images = len(jobs) + len(failures) - len(cut_failures)
    died = sum(message.startswith("WorkerDied:") for _, message in failures)
    summary = f"\n{images - len(failures)} of {images} images cut"
    if died:
        summary += f"; the worker running the cut died for {died} of them"
    print(summary)
    print_failures(failures)
    return 1 if failures else 0


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    return run(options)


if __name__ == "__main__":
    # Run as the module vornik.batch, whose classes (WorkerDied) the workers' errors come back as.
    from vornik.batch import main as imported_main

    sys.exit(imported_main())

"""vornik.batch on a local Dask cluster: masks equal to in-process cuts, failures reported."""

import json
import os
import subprocess
import sys
import time
import unittest

import numpy as np

import vornik
from vornik import batch
from vorniktest import SAMPLE_NAMES, ScratchTest, sample


class Batch(ScratchTest):
    def make_inputs(self, folder):
        """Five images with seeds (the samples and two mirrored ones) and one broken image."""
        os.mkdir(folder)
        expected = {}
        for name in SAMPLE_NAMES:
            image_path, seeds_path = sample(name)
            image = vornik.read_image(image_path, rgb=True)
            seeds = vornik.read_seeds(seeds_path)
            variants = [(name, image, seeds)]
            if name != "stone":
                variants.append((name + "-mirrored", image[:, ::-1], seeds[:, ::-1]))
            for stem, pixels, strokes in variants:
                vornik.write_image(os.path.join(folder, stem + ".png"), pixels)
                vornik.write_image(os.path.join(folder, stem + "-seeds.png"), strokes)
                expected[stem] = (pixels, vornik.cut(pixels, strokes, segment="meanshift",
                                                     cut="refined"))
        with open(os.path.join(folder, "broken.png"), "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\nnot really")
        vornik.write_image(os.path.join(folder, "broken-seeds.png"),
                           vornik.read_seeds(sample("fruit")[1]))
        return expected

    def test_two_workers_write_five_masks_and_report_the_broken_image(self):
        inputs = os.path.join(self.scratch, "in")
        outputs = os.path.join(self.scratch, "out")
        expected = self.make_inputs(inputs)
        self.assertEqual(len(expected), 5)
        os.mkdir(outputs)
        run = subprocess.run([sys.executable, "-m", "vornik.batch", inputs, outputs,
                              "--workers", "2", "--segment", "meanshift", "--cut", "refined"],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("5 of 6 images cut", run.stdout)
        # The cluster shuts down without a word.
        self.assertNotIn("Traceback", run.stderr)
        self.assertNotIn("Error", run.stderr)
        table = run.stdout[run.stdout.index("1 of the cut-outs failed"):].splitlines()
        self.assertEqual(table[1].split(), ["file", "message"])
        failed = [line for line in table[3:] if line.strip()]
        self.assertEqual(len(failed), 1, run.stdout)
        self.assertTrue(failed[0].startswith(os.path.join(inputs, "broken.png")), failed[0])
        self.assertIn("imageio::read: Failed to load", failed[0])

        written = sorted(os.listdir(outputs))
        self.assertEqual(written, sorted([f"{s}-mask.png" for s in expected] +
                                         [f"{s}-cutout.png" for s in expected]))
        for stem, (image, mask) in expected.items():
            with self.subTest(stem=stem):
                np.testing.assert_array_equal(
                    vornik.read_image(os.path.join(outputs, stem + "-mask.png")),
                    np.where(mask, 255, 0).astype(np.uint8))
                np.testing.assert_array_equal(
                    vornik.read_image(os.path.join(outputs, stem + "-cutout.png")),
                    vornik.cutout(image, mask))

    def test_a_run_that_cuts_every_image_prints_nothing_on_standard_error(self):
        inputs = os.path.join(self.scratch, "in")
        outputs = os.path.join(self.scratch, "out")
        os.mkdir(inputs)
        os.mkdir(outputs)
        image_path, seeds_path = sample("stone")
        for stem in ("a", "b"):
            vornik.write_image(os.path.join(inputs, stem + ".png"),
                               vornik.read_image(image_path, rgb=True))
            vornik.write_image(os.path.join(inputs, stem + "-seeds.png"),
                               vornik.read_seeds(seeds_path))
        for run in range(2):
            with self.subTest(run=run):
                done = subprocess.run([sys.executable, "-m", "vornik.batch", inputs, outputs,
                                       "--workers", "2", "--segment", "none"],
                                      capture_output=True, text=True, timeout=600)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(done.stderr, "")
                self.assertEqual(done.stdout, "\n2 of 2 images cut\n")

    def test_images_without_seeds_are_failures(self):
        folder = os.path.join(self.scratch, "in")
        os.mkdir(folder)
        vornik.write_image(os.path.join(folder, "a.png"), np.zeros((4, 4, 3), np.uint8))
        vornik.write_image(os.path.join(folder, "b.jpg"), np.zeros((4, 4, 3), np.uint8))
        vornik.write_image(os.path.join(folder, "b-seeds.png"), np.zeros((4, 4, 4), np.uint8))
        with open(os.path.join(folder, "notes.txt"), "w") as file:
            file.write("not an image")
        # Outputs of an earlier run into the input folder.
        for name in ("b-mask.png", "b-cutout.png"):
            vornik.write_image(os.path.join(folder, name), np.zeros((4, 4), np.uint8))
        jobs, failures = batch.find_jobs(folder)
        self.assertEqual([job[0] for job in jobs], ["b"])
        self.assertEqual(failures, [(os.path.join(folder, "a.png"), "no seed file a-seeds.png")])


class WorkerDeaths(ScratchTest):
    """A worker killed while it cuts, on the command's own local cluster and on a running one
    whose scheduler would try the task again: the image is reported as failed, the counts add
    up, the run exits with 1 and nothing is printed but the command's own lines."""

    PRELOAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "batchworker.py")

    def make_inputs(self):
        inputs = os.path.join(self.scratch, "in")
        os.mkdir(inputs)
        image_path, seeds_path = sample("stone")
        image = vornik.read_image(image_path, rgb=True)
        seeds = vornik.read_seeds(seeds_path)
        for stem in ("good", "killer"):
            vornik.write_image(os.path.join(inputs, stem + ".png"), image)
            vornik.write_image(os.path.join(inputs, stem + "-seeds.png"), seeds)
        vornik.write_image(os.path.join(inputs, "lonely.png"), image)
        return inputs

    def run_batch(self, inputs, outputs, *options, env=None):
        return subprocess.run([sys.executable, "-m", "vornik.batch", inputs, outputs,
                               "--segment", "none", *options],
                              capture_output=True, text=True, timeout=600,
                              env=dict(os.environ, **(env or {})))

    def check_run(self, run, inputs, outputs):
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("\n1 of 3 images cut; the worker running the cut died for 1 of them\n",
                      run.stdout)
        table = run.stdout[run.stdout.index("2 of the cut-outs failed"):].splitlines()
        rows = [line.split(None, 1) for line in table[3:] if line.strip()]
        self.assertEqual(rows, [
            [os.path.join(inputs, "killer.png"), f"WorkerDied: {batch.WORKER_DIED}"],
            [os.path.join(inputs, "lonely.png"), "no seed file lonely-seeds.png"]])
        self.assertNotIn("Traceback", run.stderr)
        self.assertNotIn("Error", run.stderr)
        # The killed cut was not run again.
        self.assertEqual(sorted(os.listdir(outputs)), ["good-cutout.png", "good-mask.png"])

    def test_on_the_local_cluster(self):
        inputs = self.make_inputs()
        outputs = os.path.join(self.scratch, "out", "made")
        run = self.run_batch(inputs, outputs, "--workers", "2",
                             env={"DASK_DISTRIBUTED__WORKER__PRELOAD": repr([self.PRELOAD])})
        self.check_run(run, inputs, outputs)

    def start(self, *command):
        process = subprocess.Popen([sys.executable, "-m", *command], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

        def stop():
            process.terminate()
            try:
                process.wait(60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

        self.addCleanup(stop)

    def test_on_a_running_cluster_that_would_try_again(self):
        # Scheduler and workers started by this interpreter (as from a virtual environment),
        # with the scheduler's default of trying a task again after its worker died.
        inputs = self.make_inputs()
        outputs = os.path.join(self.scratch, "out")
        os.mkdir(outputs)
        address_file = os.path.join(self.scratch, "scheduler.json")
        self.start("distributed.cli.dask_scheduler", "--scheduler-file", address_file,
                   "--port", "0", "--no-dashboard")
        self.start("distributed.cli.dask_worker", "--scheduler-file", address_file,
                   "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
                   "--preload", self.PRELOAD)
        for _ in range(600):
            if os.path.exists(address_file):
                try:
                    with open(address_file) as file:
                        address = json.load(file)["address"]
                    break
                except (ValueError, KeyError):
                    pass
            time.sleep(0.1)
        else:
            self.fail("the scheduler did not start")
        run = self.run_batch(inputs, outputs, "--scheduler", address)
        self.check_run(run, inputs, outputs)


class WholeFiles(ScratchTest):
    def test_a_failed_write_leaves_no_file_and_the_old_one_unchanged(self):
        target = os.path.join(self.scratch, "mask.png")
        old = np.full((3, 3), 7, np.uint8)
        batch.write_whole(target, old)
        for bad in (np.zeros((3, 3), np.int32), np.zeros((3, 3, 2), np.uint8)):
            with self.subTest(dtype=bad.dtype.name, shape=bad.shape):
                with self.assertRaises(ValueError):
                    batch.write_whole(target, bad)
                self.assertEqual(os.listdir(self.scratch), ["mask.png"])
                np.testing.assert_array_equal(vornik.read_image(target), old)
        batch.write_whole(target, np.full((3, 3), 9, np.uint8))
        self.assertEqual(os.listdir(self.scratch), ["mask.png"])
        self.assertEqual(int(vornik.read_image(target)[0, 0]), 9)


if __name__ == "__main__":
    unittest.main()

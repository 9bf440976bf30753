"""vornik.batch on a local Dask cluster: masks equal to in-process cuts, failures reported."""

import os
import subprocess
import sys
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

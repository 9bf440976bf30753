"""Shared helpers of the Python tests: where the build put the programs and the samples."""

import os
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["VORNIK_SOURCE_DIR"]
BIN_DIR = os.environ["VORNIK_BIN_DIR"]
SAMPLES = os.path.join(SOURCE_DIR, "samples")
SAMPLE_NAMES = ("fruit", "lemon", "stone")
METHODS = ("watershed", "meanshift", "none")


def sample(name):
    return os.path.join(SAMPLES, name + ".png"), os.path.join(SAMPLES, name + "-seeds.png")


def vornik_cut(image, seeds, folder, *options):
    """Runs vornik-cut in folder; returns the paths of its mask and cut-out."""
    mask = os.path.join(folder, "mask.png")
    out = os.path.join(folder, "out.png")
    subprocess.run([os.path.join(BIN_DIR, "vornik-cut"), image, seeds, "--quiet", "--mask", mask,
                    "--out", out, *options], cwd=folder, check=True)
    return mask, out


class ScratchTest(unittest.TestCase):
    """A test with a scratch folder of its own."""

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory()
        self.scratch = self._scratch.name

    def tearDown(self):
        self._scratch.cleanup()

"""The cut settings through both front ends: one table of cases sent to the vornik-cut program
and to vornik.cut, the same verdict from both; the image extensions vornik.batch looks for."""

import os
import re
import subprocess
import unittest

import numpy as np

import vornik
from vornik import batch
from vorniktest import BIN_DIR, SOURCE_DIR, ScratchTest

# How the command spells each keyword of vornik.cut.
OPTIONS = {"segment": "--segment", "cut": "--cut", "edge_penalty": "--edge-penalty",
           "region_size": "--region-size"}
NUMBERS = ("edge_penalty", "region_size")

# (settings, accepted): the keywords of one cut, and whether both front ends take them.
# region_size is tried with the mean shift, the one pre-segmentation that reads it.
CASES = [
    ({}, True),  # every default
    ({"edge_penalty": 50}, True),
    ({"edge_penalty": 0}, True),
    ({"edge_penalty": 100}, True),
    ({"edge_penalty": -1}, False),
    ({"edge_penalty": 101}, False),
    ({"edge_penalty": "3x"}, False),
    ({"segment": "meanshift", "region_size": 40}, True),
    ({"segment": "meanshift", "region_size": 0}, True),
    ({"segment": "meanshift", "region_size": 10000}, True),
    ({"segment": "meanshift", "region_size": -1}, False),
    ({"segment": "meanshift", "region_size": 10001}, False),
    ({"segment": "meanshift", "region_size": 20000}, False),
    ({"segment": "meanshift", "region_size": 2**40}, False),
    ({"segment": "none"}, True),
    ({"segment": "snake"}, False),
    ({"segment": "Watershed"}, False),
    ({"segment": ""}, False),
    ({"cut": "refined"}, True),
    ({"cut": "classic"}, True),
    ({"cut": "fast"}, False),
    # The defaults spelled out give what no option gives.
    ({"segment": "watershed", "cut": "refined", "edge_penalty": 35, "region_size": 5}, True),
]
DEFAULTS = CASES[-1][0]


def scene():
    """A 48 x 36 noisy green image with a red disc, and seed labels inside and outside it."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:36, 0:48]
    disc = (x - 24) ** 2 + (y - 18) ** 2 < 11 ** 2
    image = np.where(disc[..., None], (200, 40, 30), (40, 150, 60))
    image = np.clip(image + rng.integers(-25, 26, image.shape), 0, 255).astype(np.uint8)
    labels = np.full((36, 48), -1, np.int8)
    labels[16:21, 20:29] = 1
    labels[:3, :] = 0
    labels[-3:, :] = 0
    seeds = np.zeros((36, 48, 4), np.uint8)
    seeds[...] = (255, 255, 255, 0)
    seeds[labels == 1] = (255, 0, 0, 255)
    seeds[labels == 0] = (0, 0, 255, 255)
    return image, seeds


class SameVerdictFromBothFrontEnds(ScratchTest):
    def command(self, settings):
        """Runs vornik-cut with settings; returns (status, first line of stderr, mask or None)."""
        mask = os.path.join(self.scratch, "mask.png")
        if os.path.exists(mask):
            os.remove(mask)
        arguments = [os.path.join(BIN_DIR, "vornik-cut"), "image.png", "seeds.png", "--quiet",
                     "--mask", mask, "--out", os.path.join(self.scratch, "out.png")]
        for name, value in settings.items():
            arguments += [OPTIONS[name], str(value)]
        run = subprocess.run(arguments, cwd=self.scratch, capture_output=True, text=True)
        written = vornik.read_image(mask) == 255 if run.returncode == 0 else None
        return run.returncode, (run.stderr.splitlines() or [""])[0], written

    def module(self, settings):
        """vornik.cut with settings; returns (mask or None, the ValueError's message)."""
        try:
            return vornik.cut(self.image, self.seeds, **settings), ""
        except ValueError as error:
            return None, str(error)

    def test_every_case_gets_one_verdict_and_one_mask(self):
        self.image, self.seeds = scene()
        vornik.write_image(os.path.join(self.scratch, "image.png"), self.image)
        vornik.write_image(os.path.join(self.scratch, "seeds.png"), self.seeds)
        default_mask = None
        for settings, accepted in CASES:
            with self.subTest(**{k: repr(v) for k, v in settings.items()}):
                status, error, command_mask = self.command(settings)
                module_mask, message = self.module(settings)
                self.assertEqual(status, 0 if accepted else 2, error)
                self.assertEqual(module_mask is not None, accepted, message)
                if accepted:
                    np.testing.assert_array_equal(module_mask, command_mask)
                    if not settings:
                        default_mask = module_mask
                    if settings is DEFAULTS:
                        np.testing.assert_array_equal(module_mask, default_mask)
                    continue
                # Both refuse with the table's one message, each naming the setting its own way
                # (a text for a number is refused by Python for its type, before the table).
                prefix = "vornik-cut: "
                name = next(n for n in settings if error.startswith(prefix + OPTIONS[n] + " "))
                if not (name in NUMBERS and isinstance(settings[name], str)):
                    self.assertEqual(message,
                                     "vornik.cut: " + name + error[len(prefix + OPTIONS[name]):])

    def test_the_stub_lists_the_spellings_of_the_table(self):
        with open(os.path.join(SOURCE_DIR, "python", "vornik", "__init__.pyi")) as file:
            stub = file.read()
        for keyword, spellings in (("segment", vornik.SEGMENT_METHODS),
                                   ("cut", vornik.CUT_KINDS)):
            listed = re.search(keyword + r": Literal\[([^\]]*)\]", stub).group(1)
            self.assertEqual(tuple(re.findall(r'"([^"]*)"', listed)), spellings)


class BatchImageExtensions(ScratchTest):
    def test_the_list_is_every_extension_the_toolkit_reads(self):
        extensions = batch.IMAGE_EXTENSIONS
        # The README's table of the files read, which the toolkit's format table follows.
        with open(os.path.join(SOURCE_DIR, "README.md")) as file:
            readme = file.read()
        section = readme.split("## Image files read", 1)[1].split("\n## ", 1)[0]
        table = [line.split("|")[1] for line in section.splitlines() if line.startswith("| `.")]
        documented = set(re.findall(r"`(\.[a-z]+)`", "".join(table)))
        self.assertEqual(set(extensions), documented)
        self.assertEqual(len(set(extensions)), len(extensions))
        # The list once written into batch.py is still in it.
        self.assertLessEqual({".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".tga", ".ppm",
                              ".pnm", ".pgm"}, set(extensions))
        # Each is read by its name (a missing file is missing, not refused for its type), in
        # either letter case; other types are refused by name.
        for extension in extensions + tuple(e.upper() for e in extensions):
            with self.subTest(extension=extension):
                with self.assertRaises(FileNotFoundError) as caught:
                    vornik.read_image(os.path.join(self.scratch, "absent" + extension))
                self.assertNotIn("is not read", str(caught.exception))
        for extension in (".ico", ".webp", ".psd", ".hdr", ".sgi", ".txt"):
            with self.subTest(extension=extension):
                self.assertNotIn(extension, extensions)
                path = os.path.join(self.scratch, "present" + extension)
                with open(path, "wb") as file:
                    file.write(b"\0" * 64)
                with self.assertRaises(OSError) as caught:
                    vornik.read_image(path)
                self.assertIn("format is not read", str(caught.exception))

    def test_images_of_every_type_the_toolkit_reads_are_found(self):
        names = ["a.gif", "b.JPE", "c.vda", "d.pbm", "e.ico"]
        for name in names + [os.path.splitext(n)[0] + "-seeds.png" for n in names]:
            open(os.path.join(self.scratch, name), "wb").close()
        jobs, failures = batch.find_jobs(self.scratch)
        self.assertEqual([stem for stem, _, _ in jobs], ["a", "b", "c", "d"])
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()

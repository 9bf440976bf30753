"""The vornik module from the build tree: cuts equal to vornik-cut's, files, errors, threads."""

import os
import subprocess
import sys
import threading
import unittest

import numpy as np

import vornik
from vorniktest import BIN_DIR, METHODS, SAMPLE_NAMES, ScratchTest, sample, vornik_cut


def labels_of(seeds):
    """The int8 labels of a seed image in the seed encoding."""
    labels = np.full(seeds.shape[:2], -1, dtype=np.int8)
    labels[(seeds == (255, 0, 0, 255)).all(axis=2)] = 1
    labels[(seeds == (0, 0, 255, 255)).all(axis=2)] = 0
    return labels


class SameAsVornikCut(ScratchTest):
    def test_masks_and_cutouts_equal_vornik_cut(self):
        for name in SAMPLE_NAMES:
            image_path, seeds_path = sample(name)
            image = vornik.read_image(image_path, rgb=True)
            seeds = vornik.read_seeds(seeds_path)
            settings = [(m, {}) for m in METHODS] + [
                (m, {"cut": "classic"}) for m in METHODS] + [
                ("watershed", {"edge_penalty": 0}), ("meanshift", {"region_size": 40}),
                ("none", {"edge_penalty": 100}),
                ("watershed", {"cut": "refined", "edge_penalty": 80})]
            for k, (method, options) in enumerate(settings):
                with self.subTest(name=name, method=method, **options):
                    folder = os.path.join(self.scratch, f"{name}-{k}")
                    os.mkdir(folder)
                    flags = ["--segment", method, "--cut", options.get("cut", "refined")]
                    if "edge_penalty" in options:
                        flags += ["--edge-penalty", str(options["edge_penalty"])]
                    if "region_size" in options:
                        flags += ["--region-size", str(options["region_size"])]
                    mask_path, out_path = vornik_cut(image_path, seeds_path, folder, *flags)
                    expected = vornik.read_image(mask_path)
                    mask = vornik.cut(image, seeds, segment=method, **options)
                    self.assertEqual(mask.dtype, np.bool_)
                    self.assertEqual(mask.shape, image.shape[:2])
                    np.testing.assert_array_equal(mask, expected == 255)
                    # The same seeds as labels give the same mask.
                    np.testing.assert_array_equal(
                        vornik.cut(image, labels_of(seeds), segment=method, **options), mask)
                    np.testing.assert_array_equal(
                        vornik.cutout(image, mask, alpha=False),
                        vornik.read_image(out_path, rgb=True))

    def test_only_stroked_pieces_as_the_command_takes_it(self):
        # Three look-alike discs, a stroke on the first: kept all, or the stroked one alone.
        yy, xx = np.mgrid[0:80, 0:120]
        discs = [((xx - cx) ** 2 + (yy - 40) ** 2 < 12 ** 2) for cx in (25, 60, 95)]
        inside = discs[0] | discs[1] | discs[2]
        image = np.where(inside[..., None], [210, 150, 40], [40, 70, 140]).astype(np.uint8)
        labels = np.full((80, 120), -1, np.int8)
        labels[39:41, 22:29] = 1
        labels[:4] = 0
        image_path = os.path.join(self.scratch, "discs.png")
        seeds_path = os.path.join(self.scratch, "discs-seeds.png")
        seeds = np.zeros((80, 120, 4), np.uint8)
        seeds[labels == 1] = (255, 0, 0, 255)
        seeds[labels == 0] = (0, 0, 255, 255)
        vornik.write_image(image_path, image)
        vornik.write_image(seeds_path, seeds)
        for only in (False, True):
            with self.subTest(only=only):
                mask = vornik.cut(image, labels, cut="refined", only_stroked_pieces=only)
                self.assertTrue(mask[40, 25])
                self.assertEqual(bool(mask[40, 60]), not only)
                self.assertEqual(bool(mask[40, 95]), not only)
                flags = ["--cut", "refined"] + (["--only-stroked-pieces"] if only else [])
                folder = os.path.join(self.scratch, f"discs-{only}")
                os.mkdir(folder)
                mask_path, _ = vornik_cut(image_path, seeds_path, folder, *flags)
                np.testing.assert_array_equal(mask, vornik.read_image(mask_path) == 255)
        with self.assertRaises(ValueError):
            vornik.cut(image, labels, cut="refined", only_stroked_pieces="yes")

    def test_rgba_array_read_from_the_seed_file_cuts_as_the_file(self):
        # An RGBA seed file read as it is, with stray colours that are no strokes.
        image_path, seeds_path = sample("lemon")
        image = vornik.read_image(image_path, rgb=True)
        strokes = vornik.read_image(seeds_path)
        self.assertEqual(strokes.shape[2], 4)
        strokes[0:5, 0:5] = (255, 0, 0, 200)   # red, not opaque: unmarked
        strokes[5:9, 0:5] = (0, 0, 254, 255)   # not pure blue: unmarked
        strokes[9:12, 0:5] = (250, 1, 3, 255)  # a colour the engine must not see as a seed
        path = os.path.join(self.scratch, "strokes.png")
        vornik.write_image(path, strokes)
        mask_path, _ = vornik_cut(image_path, path, self.scratch)
        np.testing.assert_array_equal(vornik.cut(image, strokes),
                                      vornik.read_image(mask_path) == 255)
        np.testing.assert_array_equal(vornik.read_seeds(path)[0:12, 0:5],
                                      np.broadcast_to(np.array((255, 255, 255, 0), np.uint8),
                                                      (12, 5, 4)))

    def test_nothing_written_and_nothing_printed(self):
        # The cut runs in a child whose standard output is collected at the descriptor.
        image_path, seeds_path = sample("fruit")
        script = ("import vornik\n"
                  f"image = vornik.read_image({image_path!r}, rgb=True)\n"
                  f"seeds = vornik.read_seeds({seeds_path!r})\n"
                  "for method in ('watershed', 'meanshift', 'none'):\n"
                  "    vornik.cut(image, seeds, segment=method, cut='classic', verbose=VERBOSE)\n")
        for verbose in (False, True):
            with self.subTest(verbose=verbose):
                run = subprocess.run([sys.executable, "-c",
                                      script.replace("VERBOSE", str(verbose))],
                                     cwd=self.scratch, capture_output=True, text=True, check=True)
                if verbose:
                    for line in ("flooding...", "fitering image", "Computing Max-Flow"):
                        self.assertIn(line, run.stdout)
                else:
                    self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, "")
                self.assertEqual(os.listdir(self.scratch), [])


class Labels(unittest.TestCase):
    def test_labels_of_any_integer_type_cut_as_int8(self):
        image_path, seeds_path = sample("lemon")
        image = vornik.read_image(image_path, rgb=True)
        labels = labels_of(vornik.read_seeds(seeds_path))
        expected = vornik.cut(image, labels, segment="none")
        for dtype in (np.int16, np.int32, np.int64, np.intp):
            with self.subTest(dtype=np.dtype(dtype).name):
                np.testing.assert_array_equal(
                    vornik.cut(image, labels.astype(dtype), segment="none"), expected)
        # Unsigned labels cannot say "unmarked" but mark as the signed ones do.
        marked = np.where(labels == -1, 0, labels)
        np.testing.assert_array_equal(vornik.cut(image, marked.astype(np.uint32), segment="none"),
                                      vornik.cut(image, marked, segment="none"))


class Cutout(unittest.TestCase):
    def test_alpha_and_white(self):
        image = np.arange(2 * 3 * 3, dtype=np.uint8).reshape(2, 3, 3)
        mask = np.array([[True, False, True], [False, True, False]])
        rgba = vornik.cutout(image, mask)
        np.testing.assert_array_equal(rgba[..., :3], image)
        np.testing.assert_array_equal(rgba[..., 3], np.where(mask, 255, 0))
        white = vornik.cutout(image, mask, alpha=False)
        np.testing.assert_array_equal(white, np.where(mask[..., None], image, 255))


class Files(ScratchTest):
    def test_round_trips(self):
        rng = np.random.default_rng(7)
        cases = [("grey.png", rng.integers(0, 256, (5, 7), dtype=np.uint8)),
                 ("rgb.png", rng.integers(0, 256, (5, 7, 3), dtype=np.uint8)),
                 ("rgba.png", rng.integers(0, 256, (5, 7, 4), dtype=np.uint8)),
                 ("rgb16.png", rng.integers(0, 65536, (4, 3, 3), dtype=np.uint16)),
                 ("rgb.bmp", rng.integers(0, 256, (6, 5, 3), dtype=np.uint8))]
        for name, array in cases:
            with self.subTest(name=name):
                path = os.path.join(self.scratch, name)
                vornik.write_image(path, array)
                np.testing.assert_array_equal(vornik.read_image(path), array)
        rgb = vornik.read_image(os.path.join(self.scratch, "grey.png"), rgb=True)
        self.assertEqual(rgb.shape, (5, 7, 3))

    def test_float_arrays_are_written_as_their_8_bit_samples(self):
        # v * 255 rounded to the nearest (halves up), as the toolkit converts; each format then
        # holds exactly what the same uint8 array gives.
        rng = np.random.default_rng(11)
        floats = rng.random((5, 6, 3), dtype=np.float32)
        floats[0, :3] = ((0.0, 1.0, 0.5 / 255), (254.5 / 255, 1e-9, 0.9999), (-0.0, 0.25, 0.75))
        as_bytes = np.floor(floats.astype(np.float64) * 255 + 0.5).astype(np.uint8)
        for name in ("f.png", "f.pgm", "f.ppm", "f.tif", "f.bmp", "f.tga"):
            for channels in (3, 1):
                array = floats if channels == 3 else floats[..., 0]
                expected = as_bytes if channels == 3 else as_bytes[..., 0]
                if name == "f.tif" and channels == 1:
                    continue  # the toolkit reads back no one-channel TIFF it writes
                with self.subTest(name=name, channels=channels):
                    path = os.path.join(self.scratch, name)
                    reference = os.path.join(self.scratch, "bytes-" + name)
                    vornik.write_image(path, array)
                    vornik.write_image(reference, expected)
                    read = vornik.read_image(path)
                    self.assertEqual(read.dtype, np.uint8)
                    np.testing.assert_array_equal(read, vornik.read_image(reference))
                    if name in ("f.png", "f.tga"):
                        np.testing.assert_array_equal(read, expected)

    def test_paths_that_are_no_utf8(self):
        folder = os.fsencode(self.scratch)
        path = os.path.join(folder, b"\xff\xfe-grey.png")
        array = np.arange(12, dtype=np.uint8).reshape(3, 4)
        vornik.write_image(path, array)
        np.testing.assert_array_equal(vornik.read_image(path), array)
        # The same file by the str os.listdir gives for it.
        listed, = os.listdir(self.scratch)
        np.testing.assert_array_equal(vornik.read_image(os.path.join(self.scratch, listed)),
                                      array)
        with self.assertRaises(FileNotFoundError):
            vornik.read_seeds(os.path.join(folder, b"\xff-missing.png"))

    def test_read_seeds_of_a_file_without_alpha(self):
        strokes = np.zeros((3, 4, 3), dtype=np.uint8)
        strokes[0, 0] = (255, 0, 0)
        strokes[1, 1] = (0, 0, 255)
        strokes[2, 2] = (255, 255, 255)
        path = os.path.join(self.scratch, "seeds.png")
        vornik.write_image(path, strokes)
        seeds = vornik.read_seeds(path)
        self.assertEqual(seeds.shape, (3, 4, 4))
        self.assertEqual(tuple(seeds[0, 0]), (255, 0, 0, 255))
        self.assertEqual(tuple(seeds[1, 1]), (0, 0, 255, 255))
        self.assertEqual(tuple(seeds[2, 2]), (255, 255, 255, 0))


class Refusals(ScratchTest):
    def test_bad_arrays_and_settings_raise_value_error(self):
        image = np.zeros((8, 9, 3), np.uint8)
        labels = np.full((8, 9), -1, np.int8)
        labels[0, 0] = 1
        labels[7, 8] = 0
        cases = [
            ("image of 4 channels", dict(image=np.zeros((8, 9, 4), np.uint8), seeds=labels)),
            ("image of floats", dict(image=image.astype(np.float32), seeds=labels)),
            ("grey image", dict(image=np.zeros((8, 9), np.uint8), seeds=labels)),
            ("list for image", dict(image=image.tolist(), seeds=labels)),
            ("empty image", dict(image=np.zeros((0, 9, 3), np.uint8),
                                 seeds=np.zeros((0, 9), np.int8))),
            ("seeds of another size", dict(image=image, seeds=labels[:7])),
            ("labels of floats", dict(image=image, seeds=labels.astype(np.float32))),
            ("labels of bools", dict(image=image, seeds=labels == 1)),
            ("int64 label 2", dict(image=image, seeds=np.where(labels == 1, 2, labels))),
            ("uint16 label 255", dict(image=image, seeds=labels.astype(np.uint16))),
            ("seeds of 3 channels", dict(image=image, seeds=np.zeros((8, 9, 3), np.uint8))),
            ("label 2", dict(image=image, seeds=np.where(labels == 1, 2, labels).astype(np.int8))),
            ("no foreground", dict(image=image, seeds=np.where(labels == 1, -1,
                                                               labels).astype(np.int8))),
            ("no seeds at all", dict(image=image, seeds=np.full((8, 9), -1, np.int8))),
            ("unknown segment", dict(image=image, seeds=labels, segment="snake")),
            ("unknown cut", dict(image=image, seeds=labels, cut="deep")),
            ("edge penalty 101", dict(image=image, seeds=labels, edge_penalty=101)),
            ("edge penalty -1", dict(image=image, seeds=labels, edge_penalty=-1)),
            ("edge penalty 3.5", dict(image=image, seeds=labels, edge_penalty=3.5)),
            ("region size -1", dict(image=image, seeds=labels, region_size=-1)),
        ]
        for what, arguments in cases:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    vornik.cut(**arguments)
        bad_masks = [np.zeros((8, 9), np.uint8), np.zeros((8, 8), bool), labels]
        for mask in bad_masks:
            with self.subTest(mask=mask.dtype.name + str(mask.shape)):
                with self.assertRaises(ValueError):
                    vornik.cutout(image, mask)
        floats = np.full((4, 4), 0.5, np.float32)
        for array in (np.zeros((4, 4), np.int32), np.zeros((4, 4, 2), np.uint8),
                      np.zeros((4, 4, 5), np.uint8), np.zeros((0, 4), np.uint8),
                      np.where(np.eye(4, dtype=bool), np.nan, floats).astype(np.float32),
                      np.where(np.eye(4, dtype=bool), 1.0001, floats).astype(np.float32),
                      np.where(np.eye(4, dtype=bool), -0.0001, floats).astype(np.float32),
                      np.where(np.eye(4, dtype=bool), np.inf, floats).astype(np.float32),
                      np.zeros((4, 4), np.float64)):
            with self.subTest(write=array.dtype.name + str(array.shape)):
                with self.assertRaises(ValueError):
                    vornik.write_image(os.path.join(self.scratch, "x.png"), array)

    def test_unreadable_and_unwritable_paths_raise_os_error(self):
        missing = os.path.join(self.scratch, "missing.png")
        broken = os.path.join(self.scratch, "broken.png")
        with open(broken, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n broken")
        for read in (vornik.read_image, vornik.read_seeds):
            with self.subTest(read=read.__name__, path="missing"):
                with self.assertRaises(FileNotFoundError) as caught:
                    read(missing)
                self.assertIn("imageio::read: Failed to load", str(caught.exception))
            for path in (broken, self.scratch):
                with self.subTest(read=read.__name__, path=path):
                    with self.assertRaises(OSError) as caught:
                        read(path)
                    self.assertIn("imageio::read", str(caught.exception))
        with self.assertRaises(OSError) as caught:
            vornik.write_image(os.path.join(self.scratch, "no", "such", "folder.png"),
                               np.zeros((2, 2, 3), np.uint8))
        self.assertIn("imageio::write", str(caught.exception))


class Box(ScratchTest):
    """box=(x, y, w, h): outside is background; the refined cut needs no stroke with it."""

    BOX = (40, 20, 160, 140)  # around the fruit of the 240 x 180 sample

    def command_mask(self, image_path, *arguments):
        mask = os.path.join(self.scratch, "mask.png")
        subprocess.run([os.path.join(BIN_DIR, "vornik-cut"), image_path, *arguments, "--quiet",
                        "--mask", mask, "--out", os.path.join(self.scratch, "out.png")],
                       cwd=self.scratch, check=True)
        return vornik.read_image(mask) == 255

    def test_box_cuts_as_the_command_and_nothing_outside(self):
        image_path, seeds_path = sample("fruit")
        image = vornik.read_image(image_path, rgb=True)
        seeds = vornik.read_seeds(seeds_path)
        x, y, w, h = self.BOX
        inside = np.zeros(image.shape[:2], bool)
        inside[y:y + h, x:x + w] = True
        box_text = ",".join(map(str, self.BOX))
        runs = [("refined box alone", None, {}, []),
                ("refined box and strokes", seeds, {}, [seeds_path]),
                ("classic box and strokes", seeds, {"cut": "classic"},
                 [seeds_path, "--cut", "classic"]),
                ("none box alone", None, {"segment": "none"}, ["--segment", "none"])]
        for what, given, options, arguments in runs:
            with self.subTest(what):
                mask = vornik.cut(image, given, box=self.BOX, **options)
                np.testing.assert_array_equal(
                    mask, self.command_mask(image_path, *arguments, "--box", box_text))
                self.assertFalse((mask & ~inside).any())
                self.assertGreater(mask.sum(), 0.2 * mask.size)
                session = vornik.Session(image, segment=options.get("segment", "watershed"))
                np.testing.assert_array_equal(
                    session.cut(given, cut=options.get("cut", "refined"), box=self.BOX), mask)
                # The box holds for that cut only: strokes alone cut as without a box.
                np.testing.assert_array_equal(
                    session.cut(seeds, cut=options.get("cut", "refined")),
                    vornik.cut(image, seeds, **options))

    def test_bad_boxes_and_missing_strokes_raise_value_error(self):
        image = np.zeros((8, 9, 3), np.uint8)
        background = np.full((8, 9), -1, np.int8)
        background[0, 0] = 0
        cases = [
            ("three numbers", dict(box=(1, 1, 3)), "box must be (x, y, w, h)"),
            ("width 0", dict(box=(1, 1, 0, 3)), "box must be"),
            ("negative height", dict(box=(1, 1, 3, -2)), "box must be"),
            ("floats", dict(box=(1.0, 1, 3, 3)), "box must be"),
            ("bools", dict(box=(True, 1, 3, 3)), "box must be"),
            ("a number", dict(box=5), "box must be"),
            ("wholly outside", dict(box=(9, 0, 4, 4)), "lies wholly outside the 9 x 8 image"),
            ("above the image", dict(box=(0, -4, 4, 4)), "lies wholly outside"),
            ("beyond 32 bits", dict(box=(0, 0, 2 ** 40, 4)), "box must be"),
            ("no seeds and no box", dict(seeds=None), "seeds are needed unless a box is given"),
            ("classic box alone", dict(seeds=None, box=(1, 1, 4, 4), cut="classic"),
             "the classic cut needs a foreground stroke inside the box"),
            ("classic box and background", dict(seeds=background, box=(1, 1, 4, 4),
                                                cut="classic"), "needs a foreground stroke"),
            ("box covers the image", dict(seeds=None, box=(0, 0, 9, 8)),
             "no foreground and no background seed"),
        ]
        for what, arguments, message in cases:
            arguments = {"seeds": None, **arguments}
            with self.subTest(what):
                with self.assertRaises(ValueError) as caught:
                    vornik.cut(image, **arguments)
                self.assertIn(message, str(caught.exception))
                with self.assertRaises(ValueError):
                    vornik.Session(image).cut(**arguments)


class PrivateBindings(ScratchTest):
    """The extension's functions check what they are given themselves: a caller that skips the
    module's checks gets ValueError, never a read past a buffer or pixels in the wrong order."""

    def test_arrays_the_bindings_refuse(self):
        from vornik import _vornik

        image = np.zeros((8, 9, 3), np.uint8)
        labels = np.full((8, 9), -1, np.int8)
        labels[0, 0], labels[7, 8] = 1, 0
        mask = np.zeros((8, 9), bool)
        wide = np.zeros((8, 18, 3), np.uint8)

        def cut(image=image, seeds=labels, penalty=35, region=5):
            return _vornik.cut(image, seeds, "watershed", "classic", penalty, region, False, False)

        cases = [
            ("cut-out mask of another shape", lambda: _vornik.cutout_on_white(image, mask[:4])),
            ("cut-out mask of one row", lambda: _vornik.cutout_on_white(image, mask[0])),
            ("cut-out mask of uint8", lambda: _vornik.cutout_on_white(image, mask.view(np.uint8))),
            ("cut-out mask not contiguous",
             lambda: _vornik.cutout_on_white(image, np.zeros((8, 18), bool)[:, ::2])),
            ("cut-out image not contiguous", lambda: _vornik.cutout_on_white(wide[:, ::2], mask)),
            ("cut-out image of 4 channels",
             lambda: _vornik.cutout_on_white(np.zeros((8, 9, 4), np.uint8), mask)),
            ("cut-out image without pixels",
             lambda: _vornik.cutout_on_white(image[:0], mask[:0])),
            ("write not contiguous", lambda: _vornik.write_image(
                os.fsencode(os.path.join(self.scratch, "x.png")), wide[:, ::2])),
            ("write of 5 channels", lambda: _vornik.write_image(
                os.fsencode(os.path.join(self.scratch, "x.png")), np.zeros((2, 2, 5), np.uint8))),
            ("write float NaN", lambda: _vornik.write_image(
                os.fsencode(os.path.join(self.scratch, "x.png")),
                np.full((2, 2), np.nan, np.float32))),
            ("cut image not contiguous", lambda: cut(image=wide[:, ::2])),
            ("cut image without pixels", lambda: cut(image=image[:, :0], seeds=labels[:, :0])),
            ("cut seeds of one row", lambda: cut(seeds=labels[0])),
            ("cut seeds not contiguous", lambda: cut(seeds=np.asfortranarray(labels))),
            ("cut edge penalty -1", lambda: cut(penalty=-1)),
            ("cut edge penalty 101", lambda: cut(penalty=101)),
            ("cut region size -1", lambda: cut(region=-1)),
            ("session of an image without pixels",
             lambda: _vornik.Session(image[:0], "watershed", 5)),
            ("session of an image not contiguous",
             lambda: _vornik.Session(wide[:, ::2], "watershed", 5)),
        ]
        for what, call in cases:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    call()
        self.assertEqual(os.listdir(self.scratch), [])


class Threads(unittest.TestCase):
    def test_eight_threads_cutting_at_once_give_the_sequential_masks(self):
        jobs = []
        for name in SAMPLE_NAMES:
            image_path, seeds_path = sample(name)
            image = vornik.read_image(image_path, rgb=True)
            seeds = vornik.read_seeds(seeds_path)
            for method, kind, penalty in (
                    ("watershed", "classic", 35), ("meanshift", "classic", 35),
                    ("none", "classic", 35), ("watershed", "classic", 0),
                    ("none", "classic", 90), ("watershed", "refined", 35),
                    ("meanshift", "refined", 35), ("none", "refined", 60)):
                jobs.append((image, seeds, method, kind, penalty))
        expected = [vornik.cut(i, s, segment=m, cut=c, edge_penalty=p)
                    for i, s, m, c, p in jobs]
        results = [None] * len(jobs)
        start = threading.Barrier(8)

        def work(worker):
            start.wait()
            for round in range(2):
                for k in range(worker, len(jobs), 8):
                    i, s, m, c, p = jobs[k]
                    mask = vornik.cut(i, s, segment=m, cut=c, edge_penalty=p)
                    if round == 0:
                        results[k] = mask
                    elif not np.array_equal(mask, results[k]):
                        results[k] = None

        threads = [threading.Thread(target=work, args=(w,)) for w in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for k, (mask, want) in enumerate(zip(results, expected)):
            with self.subTest(job=k, method=jobs[k][2], cut=jobs[k][3]):
                self.assertIsNotNone(mask)
                np.testing.assert_array_equal(mask, want)


if __name__ == "__main__":
    unittest.main()

"""vornik.Session: cuts equal to vornik.cut's where they start afresh, refined corrections that
keep what the last cut settled, its refusals and its rule for two threads."""

import os
import sys
import threading
import time
import unittest

import numpy as np

import vornik
from vorniktest import METHODS, SAMPLE_NAMES, sample

sys.path.insert(0, os.path.join(os.environ["VORNIK_SOURCE_DIR"], "bench"))
from scenes import caseset, robot  # noqa: E402

KINDS = ("classic", "refined")


def sample_arrays(name):
    image_path, seeds_path = sample(name)
    return vornik.read_image(image_path, rgb=True), vornik.read_seeds(seeds_path)


def with_correction(seeds, mask, kind):
    """seeds with a 7 x 7 block of kind (1 foreground, 0 background) at the first pixel that mask
    gives the other side, as int8 labels."""
    labels = np.full(seeds.shape[:2], -1, np.int8)
    labels[(seeds == (255, 0, 0, 255)).all(axis=2)] = 1
    labels[(seeds == (0, 0, 255, 255)).all(axis=2)] = 0
    ys, xs = np.nonzero((mask != bool(kind)) & (labels == -1))
    y, x = ys[len(ys) // 2], xs[len(xs) // 2]
    labels[max(0, y - 3):y + 4, max(0, x - 3):x + 4] = kind
    return labels


class SameAsCut(unittest.TestCase):
    def test_every_fresh_cut_of_a_session_equals_vornik_cut(self):
        # One session per sample and method, cut in turn by both kinds, other penalties, new
        # strokes of each kind and the first strokes again: each classic mask, and the first
        # refined one, as vornik.cut gives it (a later refined cut corrects the last result).
        for name in SAMPLE_NAMES:
            image, seeds = sample_arrays(name)
            first = vornik.cut(image, seeds)
            steps = [(seeds, "classic", 35), (seeds, "refined", 35), (seeds, "classic", 35),
                     (seeds, "refined", 80), (with_correction(seeds, first, 0), "classic", 35),
                     (with_correction(seeds, first, 0), "refined", 35),
                     (with_correction(seeds, first, 1), "refined", 0),
                     (with_correction(seeds, first, 1), "classic", 0), (seeds, "classic", 35),
                     (seeds, "refined", 35)]
            for method in METHODS:
                session = vornik.Session(image, segment=method)
                for k, (strokes, kind, penalty) in enumerate(steps):
                    with self.subTest(name=name, method=method, step=k, cut=kind):
                        mask = session.cut(strokes, cut=kind, edge_penalty=penalty)
                        self.assertEqual(mask.dtype, np.bool_)
                        if kind == "refined" and k > 1:
                            continue
                        np.testing.assert_array_equal(
                            mask, vornik.cut(image, strokes, segment=method, cut=kind,
                                             edge_penalty=penalty))

    def test_region_size_and_a_later_change_of_the_array(self):
        image, seeds = sample_arrays("stone")
        own = image.copy()
        session = vornik.Session(own, segment="meanshift", region_size=40)
        own[:] = 0  # the session holds its own copy
        for kind in KINDS:
            with self.subTest(cut=kind):
                np.testing.assert_array_equal(
                    session.cut(seeds, cut=kind),
                    vornik.cut(image, seeds, segment="meanshift", cut=kind, region_size=40))


def tray_scene(name):
    """(image, truth) of a tray of coins of the generated evaluation set."""
    case = next(c for c in caseset.planned_cases() if c["name"] == name)
    image, truth, _ = caseset.make_case(case)
    return image, truth


class FewStrokes(unittest.TestCase):
    def test_one_short_line_on_a_coin_gives_every_coin(self):
        # The robot user's first interaction: a 21-pixel line inside one shaded coin and one on
        # the felt. Five narrow colour components fitted to the line's few colours once left
        # even the stroked coin's shaded rim to the felt (IoU 0.003); one broad one takes them.
        image, truth = tray_scene("tray-3-careful")
        mask = vornik.cut(image, robot.first_lines(truth), cut="refined")
        self.assertGreater(np.count_nonzero(mask & truth) / np.count_nonzero(mask | truth), 0.95)

    def test_the_robot_users_corrections_of_a_tray_never_lower_the_iou(self):
        # Coins on a tray (the evaluation set's first tray scene), corrected click by click by
        # the robot user: a cut from scratch after each click lost 0.07 of IoU to its second
        # click and stayed there for four more, as the models refit from the strokes alone
        # gave up coins the last cut had; a session's refined cut corrects its last result.
        image, truth = tray_scene("tray-0-careful")
        session = vornik.Session(image)
        ious = robot.session(lambda labels: session.cut(labels, cut="refined"), truth, 12)
        self.assertEqual(robot.backfires(ious), 0, ious)
        self.assertGreater(ious[-1], 0.95)


class Refusals(unittest.TestCase):
    def test_bad_arrays_and_settings_raise_value_error_and_leave_the_session_usable(self):
        image, seeds = sample_arrays("fruit")
        height, width = image.shape[:2]
        labels = np.full((height, width), -1, np.int8)
        labels[(seeds == (255, 0, 0, 255)).all(axis=2)] = 1
        labels[(seeds == (0, 0, 255, 255)).all(axis=2)] = 0
        sessions = [
            ("image of 4 channels", dict(image=np.zeros((8, 9, 4), np.uint8))),
            ("grey image", dict(image=np.zeros((8, 9), np.uint8))),
            ("list for image", dict(image=image.tolist())),
            ("empty image", dict(image=np.zeros((0, 9, 3), np.uint8))),
            ("unknown segment", dict(image=image, segment="snake")),
            ("region size -1", dict(image=image, region_size=-1)),
            ("region size 2.5", dict(image=image, region_size=2.5)),
        ]
        for what, arguments in sessions:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    vornik.Session(**arguments)
        cuts = [
            ("seeds of another size", dict(seeds=labels[:-1])),
            ("labels of floats", dict(seeds=labels.astype(np.float32))),
            ("seeds of 3 channels", dict(seeds=seeds[..., :3].copy())),
            ("label 2", dict(seeds=np.where(labels == 1, 2, labels).astype(np.int8))),
            ("no foreground", dict(seeds=np.where(labels == 1, -1, labels).astype(np.int8))),
            ("no background", dict(seeds=np.where(labels == 0, -1, labels).astype(np.int8))),
            ("no seeds at all", dict(seeds=np.full((height, width), -1, np.int8))),
            ("unknown cut", dict(seeds=labels, cut="deep")),
            ("edge penalty 101", dict(seeds=labels, edge_penalty=101)),
            ("edge penalty True", dict(seeds=labels, edge_penalty=True)),
        ]
        session = vornik.Session(image)
        expected = vornik.cut(image, seeds)
        for what, arguments in cuts:
            with self.subTest(what):
                with self.assertRaises(ValueError) as caught:
                    session.cut(**arguments)
                self.assertIn("vornik.Session.cut: ", str(caught.exception))
                # vornik.cut refuses the same arguments.
                with self.assertRaises(ValueError):
                    vornik.cut(image, **arguments)
                np.testing.assert_array_equal(session.cut(seeds), expected)


class Threads(unittest.TestCase):
    def test_sessions_of_their_own_cut_in_parallel(self):
        jobs = [(name, method, kind) for name in SAMPLE_NAMES for method in METHODS
                for kind in KINDS]
        expected = {}
        for name, method, kind in jobs:
            image, seeds = sample_arrays(name)
            expected[name, method, kind] = vornik.cut(image, seeds, segment=method, cut=kind)
        failures = []

        def work(name, method):
            image, seeds = sample_arrays(name)
            session = vornik.Session(image, segment=method)
            for _ in range(2):
                for kind in KINDS:
                    if not np.array_equal(session.cut(seeds, cut=kind),
                                          expected[name, method, kind]):
                        failures.append((name, method, kind))

        threads = [threading.Thread(target=work, args=(name, method))
                   for name in SAMPLE_NAMES for method in METHODS]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])

    def test_a_cut_while_another_thread_cuts_with_the_session_raises(self):
        # A refined cut without pre-segmentation on noise takes long enough to be caught
        # running; the other thread's cuts stay right.
        rng = np.random.default_rng(3)
        image = rng.integers(0, 256, (300, 400, 3), dtype=np.uint8)
        labels = np.full((300, 400), -1, np.int8)
        labels[140:160, 190:210] = 1
        labels[:5] = 0
        session = vornik.Session(image, segment="none")
        expected = vornik.cut(image, labels, segment="none", cut="refined")
        refusals = []
        results = []
        done = threading.Event()

        def cut_or_refuse():
            try:
                results.append(np.array_equal(session.cut(labels, cut="refined"), expected))
            except RuntimeError as error:
                refusals.append(str(error))

        def work():
            while not done.is_set():
                cut_or_refuse()

        # Whichever thread comes second while the other cuts is refused.
        thread = threading.Thread(target=work)
        thread.start()
        deadline = time.monotonic() + 30
        while not refusals and time.monotonic() < deadline:
            cut_or_refuse()
        done.set()
        thread.join()
        self.assertTrue(refusals)
        self.assertIn("another thread", refusals[0])
        self.assertTrue(results)
        self.assertTrue(all(results))

if __name__ == "__main__":
    unittest.main()

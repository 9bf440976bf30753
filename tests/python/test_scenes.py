"""The generated evaluation scenes of bench/ (valid, repeatable cases of every family and style)
and the robot user, run on a tiny case through vornik.Session."""

import os
import sys
import unittest

import numpy as np

import vornik

sys.path.insert(0, os.path.join(os.environ["VORNIK_SOURCE_DIR"], "bench"))
from scenes import caseset, robot, strokes  # noqa: E402


class Scenes(unittest.TestCase):
    def test_every_family_and_style_gives_a_valid_case(self):
        # The smallest scene of each family, its two styles taken in turn.
        planned = caseset.planned_cases()
        chosen = []
        for k, (family, _) in enumerate(caseset.FAMILIES):
            small = [c for c in planned if c["family"] == family and c["size"] == "640x480"]
            chosen.append(small[k % 2])
        for case in chosen:
            with self.subTest(case=case["name"]):
                image, truth, labels = caseset.make_case(case)
                w, h = (int(v) for v in case["size"].split("x"))
                self.assertEqual((image.shape, image.dtype), ((h, w, 3), np.uint8))
                self.assertEqual((truth.shape, truth.dtype), ((h, w), np.bool_))
                self.assertTrue(0.01 < truth.mean() < 0.8)
                self.assertTrue((labels == 1).any() and (labels == 0).any())
                # Strokes never contradict the truth, and most of the backdrop is unmarked.
                self.assertFalse((truth[labels == 0]).any())
                self.assertTrue(truth[labels == 1].all())
                self.assertLess((labels == 0).sum(), 0.2 * (~truth).sum())
                np.testing.assert_array_equal(strokes.labels_of(strokes.seed_image(labels)),
                                              labels)
        again = caseset.make_case(chosen[0])
        for first, second in zip(caseset.make_case(chosen[0]), again):
            np.testing.assert_array_equal(first, second)

    def test_halves_split_scenes_not_styles(self):
        planned = caseset.planned_cases()
        for case in planned:
            twin = [c for c in planned if c["family"] == case["family"] and
                    c["seed"] == case["seed"]]
            self.assertEqual({c["half"] for c in twin}, {case["half"]})
        for half in caseset.HALVES:
            self.assertEqual({c["family"] for c in planned if c["half"] == half},
                             {f for f, _ in caseset.FAMILIES})


class RobotUser(unittest.TestCase):
    def test_clicks_follow_the_largest_error_and_the_counts_follow_the_ious(self):
        # A disc and a square apart, of two colours: the refined cut with a first line in the
        # disc only leaves out the square, whose colour no stroke marks; the robot marks it.
        truth = np.zeros((60, 90), bool)
        yy, xx = np.mgrid[0:60, 0:90]
        truth[(yy - 30) ** 2 + (xx - 25) ** 2 < 15 ** 2] = True
        truth[20:41, 60:81] = True
        image = np.where(truth[..., None], 200, 40).astype(np.uint8).repeat(3, axis=2)
        image[20:41, 60:81] = 120
        labels = robot.first_lines(truth)
        self.assertTrue(truth[labels == 1].all() and not truth[labels == 0].any())
        session = vornik.Session(image)
        ious = robot.session(lambda seeds: session.cut(seeds, cut="refined"), truth, clicks=4)
        self.assertEqual(len(ious), 4)
        self.assertEqual(ious[-1], 1.0)
        # The first cut again, from scratch (the session would correct its perfect last one).
        mask = vornik.cut(image, labels, cut="refined")
        self.assertTrue(robot.correct(labels, mask, truth))
        self.assertTrue((labels[20:41, 60:81] == 1).any())
        self.assertFalse(robot.correct(labels, truth, truth))
        self.assertEqual(robot.noc([0.5, 0.86, 0.91, 0.8], 0.85), 2)
        self.assertEqual(robot.noc([0.5, 0.86, 0.89], 0.90), 3)
        self.assertEqual(robot.backfires([0.5, 0.9, 0.84, 0.83, 0.9, 0.7]), 2)


if __name__ == "__main__":
    unittest.main()

"""Camouflage: an object whose colours are moved most of the way towards the backdrop around
it, keeping a little of its own texture and tint."""
import cv2
import numpy as np

from . import common

SIZES = [(640, 480), (640, 480), (800, 600), (800, 600), (1024, 768), (1024, 768)]


def scene(rng, width, height):
    """(image uint8 RGB, truth bool, where foreground strokes may go bool)."""
    s = width / 640.0
    kind = ("blob-hole", "cup", "dumbbell", "leaf", "star", "letter")[rng.integers(6)]
    mask = common.shape(kind, width, height, rng)
    names = rng.choice(common.PHOTO_NAMES, 2, replace=False)
    back = common.photo(names[1], width, height)
    own = common.photo(names[0] if rng.random() < 0.5 else names[1], width, height, flip=True)
    # What surrounds each object pixel: the backdrop blurred far beyond the object's parts.
    around = cv2.GaussianBlur(back, (0, 0), 25 * s)
    t = rng.uniform(0.55, 0.8)
    tint = rng.uniform(0.9, 1.12, 3).astype(np.float32)
    obj = np.clip((1 - t) * own * tint + t * around, 0, 255)
    return common.composite(obj, back, mask), mask, mask

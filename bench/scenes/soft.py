"""Soft edges: an object whose outline is anti-aliased and blurred (a matte of varying width),
casting a blurred shadow on a photo; the truth is where the object covers half the pixel."""
import cv2
import numpy as np

from . import common

SIZES = [(640, 480), (640, 480), (800, 600), (800, 600), (1600, 1200), (1600, 1200)]


def scene(rng, width, height):
    """(image uint8 RGB, truth bool, where foreground strokes may go bool)."""
    s = width / 640.0
    kind = ("blob-hole", "cup", "dumbbell", "leaf", "star")[rng.integers(5)]
    # The shape drawn at four times the size and reduced: anti-aliased edges.
    big = common.shape(kind, 4 * width, 4 * height, rng).astype(np.float32)
    alpha = cv2.resize(big, (width, height), interpolation=cv2.INTER_AREA)
    sigma = rng.uniform(0.8, 4.0) * s
    alpha = cv2.GaussianBlur(alpha, (0, 0), sigma)
    names = rng.choice(common.PHOTO_NAMES, 2, replace=False)
    back = common.photo(names[1], width, height)
    if rng.random() < 0.5:
        obj = common.photo(names[0], width, height, flip=True)
    else:
        colour = rng.uniform(40, 220, 3).astype(np.float32)
        obj = colour * (1 + 0.25 * common.smooth_field(rng, height, width, 3))[..., None]
    dx, dy = (rng.uniform(12, 40, 2) * s).astype(int)
    shadow = cv2.GaussianBlur(np.roll(alpha, (dy, dx), (0, 1)), (0, 0), rng.uniform(6, 16) * s)
    back = back * (1 - rng.uniform(0.4, 0.65) * shadow)[..., None]
    image = common.composite(obj + common.grain(rng, height, width, 2), back, alpha)
    mask = alpha >= 0.5
    return image, mask, mask

"""Thin parts and holes: a body with legs about 7 pixels wide and holes of 20 to 90 pixels
through it, textured from a photo or flat, on a photo or a smooth backdrop."""
import math

import cv2
import numpy as np

from . import common

SIZES = [(640, 480), (640, 480), (800, 600), (800, 600), (1024, 768), (1024, 768)]


def _body(rng, width, height):
    s = width / 640.0
    leg = max(7, int(round(7 * math.sqrt(s))))
    m = np.zeros((height, width), np.uint8)
    cx, cy = width * rng.uniform(0.42, 0.58), height * rng.uniform(0.4, 0.55)
    rx, ry = 120 * s * rng.uniform(0.8, 1.1), 70 * s * rng.uniform(0.8, 1.1)
    cv2.ellipse(m, (int(cx), int(cy)), (int(rx), int(ry)), rng.uniform(-15, 15), 0, 360, 255, -1)
    # Legs: bent lines out of the lower half of the body, some of them long.
    for k in range(int(rng.integers(4, 9))):
        t = math.pi * (0.1 + 0.8 * (k + rng.uniform(0.2, 0.8)) / 8)
        x0, y0 = cx + 0.8 * rx * math.cos(t), cy + 0.8 * ry * math.sin(t)
        length = rng.uniform(60, 160) * s
        x1 = x0 + 0.5 * length * math.cos(t) * 1.6
        y1 = y0 + 0.5 * length * math.sin(t)
        x2, y2 = x1 + rng.uniform(-0.2, 0.2) * length, y1 + 0.5 * length
        pts = np.array([(x0, y0), (x1, y1), (x2, min(y2, height - 10))], np.int32)
        cv2.polylines(m, [pts], False, 255, leg)
    # Antennae or a handle above.
    for k in range(int(rng.integers(0, 3))):
        x0 = cx + rng.uniform(-0.6, 0.6) * rx
        pts = np.array([(x0, cy - 0.7 * ry), (x0 + rng.uniform(-60, 60) * s,
                                               cy - ry - rng.uniform(40, 90) * s)], np.int32)
        cv2.polylines(m, [pts], False, 255, leg)
    # Holes through the body, one of them large.
    for k in range(int(rng.integers(2, 5))):
        d = (90 if k == 0 else rng.uniform(20, 45)) * s / 2
        hx = cx + rng.uniform(-0.45, 0.45) * rx
        hy = cy + rng.uniform(-0.3, 0.3) * ry
        cv2.circle(m, (int(hx), int(hy)), int(min(d, 0.45 * ry)), 0, -1)
    return m > 0


def scene(rng, width, height):
    """(image uint8 RGB, truth bool, where foreground strokes may go bool)."""
    mask = _body(rng, width, height)
    names = rng.choice(common.PHOTO_NAMES, 2, replace=False)
    if rng.random() < 0.5:
        back = common.photo(names[1], width, height)
    else:
        base = rng.uniform(60, 200, 3).astype(np.float32)
        back = base + 30 * common.smooth_field(rng, height, width, 4, 3)
    if rng.random() < 0.5:
        obj = common.photo(names[0], width, height, flip=True)
    else:
        obj = rng.uniform(20, 235, 3).astype(np.float32) * (
            1 + 0.15 * common.smooth_field(rng, height, width, 6))[..., None]
    image = common.composite(obj + common.grain(rng, height, width, 3), back, mask)
    return image, mask, mask

"""Several separate objects of one kind (coins on a tray): shaded discs of one metal on a
felt tray; the truth is every coin, the foreground strokes go on a few of them only."""
import cv2
import numpy as np

from . import common

SIZES = [(640, 480), (640, 480), (800, 600), (800, 600), (1024, 768), (1024, 768)]


def _place(rng, width, height, radius, count):
    centres = []
    for _ in range(4000):
        if len(centres) == count:
            break
        r = radius * rng.uniform(0.8, 1.2)
        c = (rng.uniform(r + 30, width - r - 30), rng.uniform(r + 30, height - r - 30), r)
        if all((c[0] - d[0]) ** 2 + (c[1] - d[1]) ** 2 > (c[2] + d[2] + 6) ** 2 for d in centres):
            centres.append(c)
    return centres


def scene(rng, width, height):
    """(image uint8 RGB, truth bool, where foreground strokes may go bool)."""
    s = width / 640.0
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    felt = rng.uniform(40, 140, 3).astype(np.float32)
    back = felt + 20 * common.smooth_field(rng, height, width, 3)[..., None]
    rim = np.minimum.reduce([xx, yy, width - 1 - xx, height - 1 - yy]) < 18 * s
    back[rim] *= 0.55
    metal = rng.uniform(150, 230, 3).astype(np.float32) * np.array([1.0, 0.85, 0.6], np.float32)
    coins = _place(rng, width, height, 30 * s * rng.uniform(0.8, 1.2), int(rng.integers(8, 25)))
    labels = np.zeros((height, width), np.int32)
    obj = np.zeros((height, width, 3), np.float32)
    for k, (x, y, r) in enumerate(coins, start=1):
        cv2.circle(labels, (int(x), int(y)), int(r), k, -1, lineType=cv2.LINE_8)
        inside = labels == k
        d = np.hypot(xx - x + 0.3 * r, yy - y + 0.3 * r) / r
        shine = np.clip(1.25 - 0.5 * d, 0.6, 1.25)
        ring = np.abs(np.hypot(xx - x, yy - y) - 0.8 * r) < max(1.5, 0.06 * r)
        own = metal * rng.uniform(0.9, 1.1)
        obj[inside] = (own * shine[..., None] * np.where(ring, 0.8, 1.0)[..., None])[inside]
    mask = labels > 0
    # Shadows of the coins on the felt, down and to the right.
    shadow = np.zeros((height, width), np.float32)
    shadow[labels > 0] = 1
    shadow = cv2.GaussianBlur(np.roll(shadow, (int(5 * s), int(6 * s)), (0, 1)), (0, 0), 4 * s)
    back *= (1 - 0.45 * shadow)[..., None]
    stroked = rng.choice(len(coins), int(rng.integers(2, 4)), replace=False) + 1
    image = common.composite(obj + common.grain(rng, height, width, 4),
                             back + common.grain(rng, height, width, 4), mask)
    return image, mask, np.isin(labels, stroked)

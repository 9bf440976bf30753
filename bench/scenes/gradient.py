"""An object on a synthetic backdrop: smooth colour gradients with dark or bright corners of the
object's own colours far from it, where no stroke around it goes, and a sector of nearly its
colours from the object out to the border."""
import math

import cv2
import numpy as np

from . import common

SIZES = [(640, 480), (640, 480), (800, 600), (800, 600), (3000, 2000), (3000, 2000)]


def scene(rng, width, height):
    """(image uint8 RGB, truth bool, where foreground strokes may go bool)."""
    s = width / 640.0
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    u, v = xx / (width - 1), yy / (height - 1)
    corners = rng.uniform(60, 200, (4, 3)).astype(np.float32)
    back = (corners[0] * ((1 - u) * (1 - v))[..., None] + corners[1] * (u * (1 - v))[..., None] +
            corners[2] * ((1 - u) * v)[..., None] + corners[3] * (u * v)[..., None])
    back += 12 * common.smooth_field(rng, height, width, 5, 3)
    dark = rng.random() < 0.5
    colour = (rng.uniform(15, 60, 3) if dark else rng.uniform(195, 245, 3)).astype(np.float32)
    cx = width * rng.uniform(0.4, 0.6)
    cy = height * rng.uniform(0.4, 0.6)
    mask = np.zeros((height, width), np.uint8)
    cv2.fillPoly(mask, [common.blob_polygon(rng, cx, cy, 120 * s)], 255)
    mask = mask > 0
    far = cv2.distanceTransform((~mask).astype(np.uint8), cv2.DIST_L2, 5) > 60 * s
    # Two or three corners of the object's colour fading into the gradient, far from it.
    corner = np.zeros((height, width), np.float32)
    for k in rng.choice(4, int(rng.integers(2, 4)), replace=False):
        x0, y0 = (0 if k % 2 == 0 else width - 1), (0 if k < 2 else height - 1)
        radius = rng.uniform(0.25, 0.45) * min(width, height)
        r = np.hypot(xx - x0, yy - y0) / radius
        corner = np.maximum(corner, np.clip(1.6 - 1.6 * r, 0, 1))
    corner = cv2.GaussianBlur(corner, (0, 0), 6 * s) * far
    # A sector from the object's middle out to the border, close to the object's colour and
    # touching it: the object's outline there is a faint edge.
    angle = rng.uniform(0, 2 * math.pi)
    theta = np.arctan2(yy - cy, xx - cx)
    wedge = (np.cos(theta - angle) > math.cos(rng.uniform(0.25, 0.45))).astype(np.float32)
    look_alike = np.maximum(corner, cv2.GaussianBlur(wedge, (0, 0), 1.5 * s))[..., None]
    offset = rng.normal(0, 1, 3)
    offset *= rng.uniform(25, 40) / np.linalg.norm(offset)
    tint = np.clip(colour + offset, 0, 255).astype(np.float32)
    back = back * (1 - look_alike) + tint * look_alike
    shade = 18 * common.smooth_field(rng, height, width, 4)[..., None]
    obj = np.broadcast_to(colour, back.shape) + shade
    image = common.composite(obj + common.grain(rng, height, width, 3),
                             back + common.grain(rng, height, width, 3), mask)
    return image, mask, mask

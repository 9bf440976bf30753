"""The robot user: a simulated user who corrects a cut click by click, as interactive
segmentation is commonly measured. Interaction 1 is one short foreground and one short
background line at the innermost point of each side of the truth; every later interaction is a
disc of radius 5 at the innermost point of the largest error region, labelled by the truth."""
import cv2
import numpy as np

from . import common

CLICKS = 20
RADIUS = 5


def innermost(region):
    """(x, y) of the pixel of region farthest from its boundary (the image border counts as
    boundary); the first such pixel in row order on ties."""
    dist = common.distance_inside(region)
    y, x = np.unravel_index(int(np.argmax(dist)), dist.shape)
    return int(x), int(y), float(dist[y, x])


def first_lines(truth):
    """The labels of interaction 1: a horizontal line, 3 pixels thick and up to 21 long, through
    the innermost point of the object and of the backdrop, each kept on its own side."""
    labels = np.full(truth.shape, -1, np.int8)
    for value, side in ((0, ~truth), (1, truth)):
        x, y, d = innermost(side)
        half = int(max(0, min(10, d - 2)))
        layer = np.zeros(truth.shape, np.uint8)
        cv2.line(layer, (x - half, y), (x + half, y), 1, 3)
        layer[y, x] = 1
        labels[(layer > 0) & side] = value
    return labels


def correct(labels, mask, truth):
    """Adds the next correction to labels (in place): a disc of RADIUS at the innermost point
    of the largest 8-connected region where mask and truth differ, with the truth's label at
    that point, clipped to that side of the truth so that no seed contradicts the truth.
    False when mask equals truth (nothing to correct)."""
    error = (mask != truth).astype(np.uint8)
    count, regions, stats, _ = cv2.connectedComponentsWithStats(error, connectivity=8)
    if count <= 1:
        return False
    largest = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
    x, y, _ = innermost(regions == largest)
    value = bool(truth[y, x])
    disc = np.zeros(truth.shape, np.uint8)
    cv2.circle(disc, (x, y), RADIUS, 1, -1)
    labels[(disc > 0) & (truth == value)] = 1 if value else 0
    return True


def session(cut, truth, clicks=CLICKS):
    """IoU after each of clicks interactions of the robot with cut (labels -> mask); when the
    mask becomes the truth the remaining interactions keep its IoU."""
    labels = first_lines(truth)
    ious = []
    while True:
        mask = cut(labels)
        union = np.count_nonzero(mask | truth)
        ious.append(np.count_nonzero(mask & truth) / union if union else 1.0)
        if len(ious) == clicks:
            return ious
        if not correct(labels, mask, truth):
            return ious + [ious[-1]] * (clicks - len(ious))


def noc(ious, target):
    """The number of interactions until IoU reaches target, len(ious) when it never does."""
    return next((k + 1 for k, v in enumerate(ious) if v >= target), len(ious))


def backfires(ious, drop=0.05):
    """The corrections after which IoU fell by more than drop."""
    return sum(1 for a, b in zip(ious, ious[1:]) if b < a - drop)

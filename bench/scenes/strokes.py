"""The two stroke styles of the generated cases, as int8 labels (1 foreground, 0 background,
-1 unmarked): careful (a few strokes inside and around, kept a margin from the boundary) and
casual (three or four thin random-walk scribbles of each kind)."""
import math

import cv2
import numpy as np

from . import common

STYLES = ("careful", "casual")


def _draw(labels, strokes, value, thickness):
    layer = np.zeros(labels.shape, np.uint8)
    for points in strokes:
        cv2.polylines(layer, [np.array(points, np.int32)], False, 1, thickness)
    labels[layer > 0] = value


def _around(mask, rng, count, margin, offset, span):
    """count pieces of the outlines (all of them, not only the longest) of mask grown by offset,
    span points each, kept off the image border and margin away from the object."""
    h, w = mask.shape
    grown = cv2.dilate(mask.astype(np.uint8), cv2.getStructuringElement(
        cv2.MORPH_ELLIPSE, (2 * offset + 1, 2 * offset + 1)))
    contours, _ = cv2.findContours(grown, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    outline = np.concatenate([c[:, 0, :] for c in contours])
    outside = cv2.distanceTransform((~mask).astype(np.uint8), cv2.DIST_L2, 5)
    strokes = []
    start = rng.integers(len(outline))
    for k in range(count):
        first = (start + k * len(outline) // count) % len(outline)
        piece = [tuple(int(v) for v in outline[(first + j) % len(outline)])
                 for j in range(0, span, 3)]
        piece = [p for p in piece if 2 <= p[0] < w - 2 and 2 <= p[1] < h - 2 and
                 outside[p[1], p[0]] > margin]
        # A piece that ran across a gap between two outlines is cut at the jump.
        runs, run = [], []
        for p in piece:
            if run and max(abs(p[0] - run[-1][0]), abs(p[1] - run[-1][1])) > 4:
                runs.append(run)
                run = []
            run.append(p)
        runs.append(run)
        strokes += [r for r in runs if len(r) >= 2]
    return strokes


def careful(mask, strokable, rng):
    """Five straight strokes deep inside strokable, five pieces of outline around mask."""
    s = mask.shape[1] / 640.0
    margin = 6 * s
    labels = np.full(mask.shape, -1, np.int8)
    fg = common.legacy.interior_strokes(strokable.astype(np.uint8), rng, 5, margin, 100 * s)
    bg = _around(mask, rng, 5, margin, int(28 * s), int(120 * s))
    thickness = max(2, int(round(2 * s)))
    _draw(labels, bg, 0, thickness)
    _draw(labels, fg, 1, thickness)
    return labels


def _walk(rng, allowed, start, steps, step):
    """A random walk from start with a slowly turning heading, kept inside allowed (it turns
    back at the edge and ends after steps steps or when it finds no way on)."""
    h, w = allowed.shape
    x, y = float(start[0]), float(start[1])
    heading = rng.uniform(0, 2 * math.pi)
    points = [(int(x), int(y))]
    for _ in range(steps):
        for attempt in range(8):
            turn = rng.normal(0, 0.35) + (math.pi * rng.uniform(0.5, 1.5) if attempt else 0)
            h2 = heading + turn
            nx, ny = x + step * math.cos(h2), y + step * math.sin(h2)
            if 0 <= nx < w and 0 <= ny < h and allowed[int(ny), int(nx)]:
                heading, x, y = h2, nx, ny
                points.append((int(x), int(y)))
                break
        else:
            break
    return points


def casual(mask, strokable, rng):
    """Three or four scribbles of each kind, one to three pixels wide: the foreground ones
    inside strokable, the background ones starting near the object (within 150 pixels at
    640 x 480), so that most of the backdrop stays unmarked."""
    s = mask.shape[1] / 640.0
    labels = np.full(mask.shape, -1, np.int8)
    inside = common.distance_inside(strokable)
    outside = common.distance_inside(~mask)
    fg_room = inside > 4
    bg_room = outside > 4 + 6 * s
    near = bg_room & (cv2.distanceTransform((~mask).astype(np.uint8), cv2.DIST_L2, 5) < 150 * s)
    for value, room, starts in ((0, bg_room, near), (1, fg_room, fg_room)):
        ys, xs = np.nonzero(starts if starts.any() else room)
        if len(xs) == 0:
            continue
        for _ in range(int(rng.integers(3, 5))):
            i = rng.integers(len(xs))
            steps = int(rng.uniform(15, 60) * math.sqrt(s))
            points = _walk(rng, room, (xs[i], ys[i]), steps, 3 * s)
            _draw(labels, [points], value, int(rng.integers(1, 4)))
    # Every scribble stays off the other kind's side.
    labels[(labels == 1) & ~mask] = -1
    labels[(labels == 0) & mask] = -1
    return labels


def seed_image(labels):
    """The labels in the seed encoding, H x W x 4 uint8 RGBA."""
    seeds = np.empty(labels.shape + (4,), np.uint8)
    seeds[:] = (255, 255, 255, 0)
    seeds[labels == 1] = (255, 0, 0, 255)
    seeds[labels == 0] = (0, 0, 255, 255)
    return seeds


def labels_of(seeds):
    """The int8 labels of an RGBA seed image in the seed encoding."""
    labels = np.full(seeds.shape[:2], -1, np.int8)
    labels[(seeds == (255, 0, 0, 255)).all(axis=2)] = 1
    labels[(seeds == (0, 0, 255, 255)).all(axis=2)] = 0
    return labels

"""What the scene generators share: the photos of skimage.data, the shapes and careful strokes
of bench/make-eval-set (loaded from that script), smooth random fields and compositing."""
import importlib.machinery
import importlib.util
import os

import cv2
import numpy as np

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _load_make_eval_set():
    path = os.path.join(_HERE, "make-eval-set")
    loader = importlib.machinery.SourceFileLoader("make_eval_set", path)
    loader_spec = importlib.util.spec_from_loader("make_eval_set", loader)
    module = importlib.util.module_from_spec(loader_spec)
    loader.exec_module(module)
    return module


# The photo set, the generated shapes and the careful strokes of the project's first set.
legacy = _load_make_eval_set()
PHOTO_NAMES = sorted(legacy.PHOTOS)
SHAPE_KINDS = ("blob-hole", "ring", "comb", "star", "cup", "dumbbell", "letter", "leaf")


def photo(name, width, height, flip=False):
    """The skimage photo called name cropped and resized to width x height, float32 RGB."""
    return legacy.photo(name, width, height, flip).astype(np.float32)


def shape(kind, width, height, rng):
    """One of the first set's shapes (bool, height x width); sizes scale with the width."""
    return legacy.shape_mask(kind, width, height, rng) > 0


def blob_polygon(rng, cx, cy, radius, wobble=0.25):
    return legacy.blob(rng, cx, cy, radius, wobble=wobble)


def smooth_field(rng, height, width, cells, channels=1):
    """A smooth random field in [-1, 1]: cells x cells random values upsampled cubically."""
    shape = (cells + 1, cells + 1) if channels == 1 else (cells + 1, cells + 1, channels)
    small = rng.uniform(-1, 1, shape).astype(np.float32)
    big = cv2.resize(small, (width, height), interpolation=cv2.INTER_CUBIC)
    return np.clip(big, -1, 1)


def grain(rng, height, width, amount):
    """Per-pixel noise of standard deviation amount, grey, as a sensor adds it."""
    return rng.normal(0, amount, (height, width, 1)).astype(np.float32)


def composite(obj, back, alpha):
    """obj over back by alpha (float in [0, 1], H x W), as uint8 RGB."""
    a = alpha[:, :, None].astype(np.float32)
    return np.clip(obj * a + back * (1 - a) + 0.5, 0, 255).astype(np.uint8)


def distance_inside(mask):
    """Distance of each pixel of mask to the nearest pixel outside it or beyond the border."""
    padded = np.pad(mask.astype(np.uint8), 1)
    return cv2.distanceTransform(padded, cv2.DIST_L2, 5)[1:-1, 1:-1]

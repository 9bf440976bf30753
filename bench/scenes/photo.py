"""Photo on photo: a textured object cut out of one skimage photo by a generated shape (thin
parts, holes), pasted on another photo, as the project's first evaluation set makes them."""
from . import common

SIZES = [(640, 480), (640, 480), (800, 600), (800, 600), (1600, 1200), (1600, 1200)]


def scene(rng, width, height):
    """(image uint8 RGB, truth bool, where foreground strokes may go bool)."""
    kind = common.SHAPE_KINDS[rng.integers(len(common.SHAPE_KINDS))]
    names = rng.choice(common.PHOTO_NAMES, 2, replace=False)
    mask = common.shape(kind, width, height, rng)
    obj = common.photo(names[0], width, height, flip=True)
    back = common.photo(names[1], width, height)
    return common.composite(obj, back, mask), mask, mask

"""Foreground cut-outs of colour images from Python.

A cut takes an RGB image and seed strokes (foreground and background), pre-segments the image
(watershed, mean shift or none), builds colour models of the seeds and labels every pixel by a
minimum s-t graph cut -- the same cut as the editor's "Snap It!" and the vornik-cut command.

    import vornik
    image = vornik.read_image("photo.png", rgb=True)
    seeds = vornik.read_seeds("photo-seeds.png")
    mask = vornik.cut(image, seeds)
    vornik.write_image("photo-cutout.png", vornik.cutout(image, mask))

The cut releases the GIL, so several threads can cut at once; each call works on its own data.
"""

import errno as _errno
import os as _os
import sys as _sys

import numpy as _np

from . import _vornik

__all__ = ["cut", "cutout", "read_image", "read_seeds", "write_image", "SEGMENT_METHODS",
           "CUT_KINDS"]

# The cut settings' table of the C++ side, which vornik-cut and the editor read too: names,
# defaults, ranges and spellings are never copied here.
_SETTINGS = _vornik.settings()

#: The pre-segmentation methods of cut().
SEGMENT_METHODS = _SETTINGS["segment"]["spellings"]
#: The kinds of graph cut of cut().
CUT_KINDS = _SETTINGS["cut"]["spellings"]


def _require_array(name, value):
    if not isinstance(value, _np.ndarray):
        raise ValueError(f"{name} must be a numpy.ndarray, not {type(value).__name__}")


def _check_image(function, image):
    _require_array("image", image)
    if image.ndim != 3 or image.shape[2] != 3 or image.dtype != _np.uint8:
        raise ValueError(f"vornik.{function}: image must be an H x W x 3 uint8 (RGB) array, "
                         f"not {'x'.join(map(str, image.shape)) or 'a scalar'} {image.dtype}")
    if image.shape[0] < 1 or image.shape[1] < 1:
        raise ValueError(f"vornik.{function}: image has no pixels")
    if image.shape[0] * image.shape[1] > 2**31 - 1:
        raise ValueError(f"vornik.{function}: image has more pixels than a cut can label")


def _check_setting(name, value):
    """value of the setting called name as cut() takes it, or ValueError with the table's
    message (the same as vornik-cut's, with the keyword for the option)."""
    if "spellings" in _SETTINGS[name]:
        text = value if isinstance(value, str) else repr(value)
    else:
        if isinstance(value, bool) or not isinstance(value, (int, _np.integer)):
            raise ValueError(f"vornik.cut: {name} must be a whole number, not {value!r}")
        value = int(value)
        text = str(value)
    accepted, message = _vornik.check_setting(name, text, name)
    if not accepted:
        raise ValueError(f"vornik.cut: {message}")
    return value


def cut(image, seeds, segment=_SETTINGS["segment"]["default"], cut=_SETTINGS["cut"]["default"],
        edge_penalty=_SETTINGS["edge_penalty"]["default"],
        region_size=_SETTINGS["region_size"]["default"], verbose=False):
    """Cut the foreground object out of an image; returns the mask (H x W bool, True foreground).

    image: H x W x 3 uint8, RGB.
    seeds: either H x W x 4 uint8 strokes in the seed image encoding -- opaque pure red
        (255, 0, 0, 255) foreground, opaque pure blue (0, 0, 255, 255) background, every other
        pixel unmarked -- or H x W int8 labels: 1 foreground, 0 background, -1 unmarked.
        At least one foreground and one background seed are needed.
    segment: the pre-segmentation, "watershed" (default), "meanshift" or "none".
    cut: the kind of graph cut: "refined" (default; colour models re-estimated until the
        labels settle, smooth boundary, pixel-accurate edge) or "classic" (each region by its
        colour against the K-means models of the strokes; the editor's default, whose output
        it gives byte for byte).
    edge_penalty: weight of the colour models against the region edges, {edge_penalty}; with
        cut="refined" the weight of smooth boundaries (0: colour only).
    region_size: smallest mean shift region in pixels, {region_size}.
    verbose: print the libraries' progress lines on standard output (off: nothing is printed).

    Gives the same mask as `vornik-cut IMAGE SEEDS --mask` with the same settings. Nothing is
    written to disk. Raises ValueError for arrays of the wrong shape or type, unknown settings
    or seeds without a foreground or a background stroke, before any work starts; RuntimeError
    when the segmentation or the cut fails. The GIL is released while the cut runs.
    """
    _check_image("cut", image)
    _require_array("seeds", seeds)
    if seeds.shape[:2] != image.shape[:2]:
        raise ValueError(f"vornik.cut: seeds are {'x'.join(map(str, seeds.shape))}, the image "
                         f"{image.shape[0]}x{image.shape[1]}: they must be of the same size")
    if seeds.ndim == 2:
        if seeds.dtype != _np.int8:
            raise ValueError(f"vornik.cut: label seeds must be int8 (1, 0, -1), not {seeds.dtype}")
        if seeds.size and (seeds.min() < -1 or seeds.max() > 1):
            raise ValueError("vornik.cut: seed labels must be 1 (foreground), 0 (background) or "
                             "-1 (unmarked)")
    elif seeds.ndim != 3 or seeds.shape[2] != 4 or seeds.dtype != _np.uint8:
        raise ValueError("vornik.cut: seeds must be H x W x 4 uint8 strokes or H x W int8 "
                         f"labels, not {'x'.join(map(str, seeds.shape))} {seeds.dtype}")
    segment = _check_setting("segment", segment)
    cut = _check_setting("cut", cut)
    edge_penalty = _check_setting("edge_penalty", edge_penalty)
    region_size = _check_setting("region_size", region_size)
    if verbose:
        # The libraries print on the process's standard output: what Python holds goes first.
        _sys.stdout.flush()
    return _vornik.cut(_np.ascontiguousarray(image), _np.ascontiguousarray(seeds), segment, cut,
                       edge_penalty, region_size, bool(verbose))


if cut.__doc__:  # the ranges of the table (docstrings are gone under python -OO)
    cut.__doc__ = cut.__doc__.format(**{
        name: f"{_SETTINGS[name]['lowest']} to {_SETTINGS[name]['highest']} "
              f"(default {_SETTINGS[name]['default']})"
        for name in ("edge_penalty", "region_size")})


def cutout(image, mask, alpha=True):
    """The cut-out of image (H x W x 3 uint8) by mask (H x W, True foreground).

    alpha=True: H x W x 4 uint8, the image's colours with alpha 255 on the foreground and 0 on
    the background (as `vornik-cut --alpha` writes it). alpha=False: H x W x 3 uint8, the
    foreground in its own colours on white (as the cut-out file of vornik-cut holds it).
    Raises ValueError for arrays of the wrong shape or type.
    """
    _check_image("cutout", image)
    _require_array("mask", mask)
    if mask.shape != image.shape[:2] or mask.dtype != _np.bool_:
        raise ValueError(f"vornik.cutout: mask must be an H x W bool array of the image's size, "
                         f"not {'x'.join(map(str, mask.shape))} {mask.dtype}")
    if not alpha:
        return _vornik.cutout_on_white(_np.ascontiguousarray(image), _np.ascontiguousarray(mask))
    out = _np.empty(image.shape[:2] + (4,), dtype=_np.uint8)
    out[..., :3] = image
    out[..., 3] = _np.where(mask, 255, 0)
    return out


def _check_path(function, path):
    if isinstance(path, _os.PathLike):
        path = _os.fspath(path)
    if isinstance(path, bytes):
        path = _os.fsdecode(path)
    if not isinstance(path, str):
        raise ValueError(f"vornik.{function}: path must be a str or path, not "
                         f"{type(path).__name__}")
    if "\0" in path:
        raise ValueError(f"vornik.{function}: path holds a NUL character")
    return path


def _read_failed(path, error):
    if not _os.path.exists(path):
        return FileNotFoundError(_errno.ENOENT, str(error), path)
    if _os.path.isdir(path):
        return IsADirectoryError(_errno.EISDIR, str(error), path)
    return error


def read_image(path, rgb=False):
    """Read an image file through the toolkit's reader (the type follows the extension).

    rgb=False: the samples as the file holds them -- H x W for one channel, else H x W x C
    (C = 2 to 4, red green blue alpha order), uint8, uint16 or float32; palette files give
    their colour indices. rgb=True: always H x W x 3 uint8 RGB (palettes expanded, alpha
    dropped, grey replicated, 16 bits scaled), as vornik-cut reads its IMAGE.
    Raises OSError (FileNotFoundError for a missing file) with the reader's message.
    """
    path = _check_path("read_image", path)
    try:
        return _vornik.read_image(path, bool(rgb))
    except OSError as error:
        raise _read_failed(path, error) from None


def read_seeds(path):
    """Read a seed file as vornik-cut reads its SEEDS: H x W x 4 uint8 in the seed encoding.

    Opaque pure red is foreground (255, 0, 0, 255), opaque pure blue background
    (0, 0, 255, 255), everything else unmarked (255, 255, 255, 0); files without alpha count as
    opaque, 16-bit files are compared at full scale, palette files by their colours.
    Raises OSError (FileNotFoundError for a missing file) with the reader's message.
    """
    path = _check_path("read_seeds", path)
    try:
        return _vornik.read_seeds(path)
    except OSError as error:
        raise _read_failed(path, error) from None


def write_image(path, array):
    """Write an array to an image file through the toolkit's writer (type by extension).

    array: H x W (grey) or H x W x C with C = 1, 3 or 4 (RGB, RGBA), uint8, uint16 or float32
    (0.0 to 1.0). An existing file is replaced. Raises ValueError for an unsupported array and
    OSError with the writer's message when the file cannot be written.
    """
    path = _check_path("write_image", path)
    _require_array("array", array)
    if array.dtype not in (_np.uint8, _np.uint16, _np.float32):
        raise ValueError(f"vornik.write_image: samples must be uint8, uint16 or float32, "
                         f"not {array.dtype}")
    if array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] not in (1, 3, 4)):
        raise ValueError("vornik.write_image: array must be H x W or H x W x C with C = 1, 3 "
                         f"or 4, not {'x'.join(map(str, array.shape))}")
    if array.shape[0] < 1 or array.shape[1] < 1:
        raise ValueError("vornik.write_image: array has no pixels")
    _vornik.write_image(path, _np.ascontiguousarray(array))

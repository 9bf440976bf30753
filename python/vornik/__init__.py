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
A Session cuts one image again and again, as the editor does, reusing its pre-segmentation.
"""

import errno as _errno
import os as _os
import sys as _sys

import numpy as _np

from . import _vornik

__all__ = ["cut", "Session", "cutout", "read_image", "read_seeds", "write_image", "SEGMENT_METHODS",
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


def _check_setting(name, value, function="cut"):
    """value of the setting called name as cut() takes it, or ValueError with the table's
    message (the same as vornik-cut's, with the keyword for the option)."""
    if "spellings" in _SETTINGS[name]:
        text = value if isinstance(value, str) else repr(value)
    else:
        if isinstance(value, bool) or not isinstance(value, (int, _np.integer)):
            raise ValueError(f"vornik.{function}: {name} must be a whole number, not {value!r}")
        value = int(value)
        text = str(value)
    accepted, message = _vornik.check_setting(name, text, name)
    if not accepted:
        raise ValueError(f"vornik.{function}: {message}")
    return value


def _check_seeds(function, shape, seeds):
    """seeds as the binding takes them (labels of any integer type as int8), or ValueError
    unless they are strokes or labels as cut() takes them for an image of shape."""
    _require_array("seeds", seeds)
    if seeds.shape[:2] != shape[:2]:
        raise ValueError(f"vornik.{function}: seeds are {'x'.join(map(str, seeds.shape))}, the "
                         f"image {shape[0]}x{shape[1]}: they must be of the same size")
    if seeds.ndim == 2:
        if seeds.dtype.kind not in "iu":
            raise ValueError(f"vornik.{function}: label seeds must be integers (1, 0, -1), not "
                             f"{seeds.dtype}")
        if seeds.size and (seeds.min() < -1 or seeds.max() > 1):
            raise ValueError(f"vornik.{function}: seed labels must be 1 (foreground), "
                             "0 (background) or -1 (unmarked)")
        return seeds.astype(_np.int8, copy=False)
    if seeds.ndim != 3 or seeds.shape[2] != 4 or seeds.dtype != _np.uint8:
        raise ValueError(f"vornik.{function}: seeds must be H x W x 4 uint8 strokes or H x W "
                         f"integer labels, not {'x'.join(map(str, seeds.shape))} {seeds.dtype}")
    return seeds


def _check_switch(function, name, value):
    """value of the switch called name (a bool, or NumPy's), or ValueError."""
    if not isinstance(value, (bool, _np.bool_)):
        raise ValueError(f"vornik.{function}: {name} must be True or False, not {value!r}")
    return bool(value)


def _check_box(function, shape, box, seeds):
    """(box as four ints or None, seeds or unmarked labels of shape when seeds is None), or
    ValueError: a box is a sequence of four 32-bit integers x, y, w, h (w and h at least 1);
    seeds may be None only with a box. Whether the box overlaps the image the binding checks."""
    if box is not None:
        try:
            values = tuple(box)
        except TypeError:
            values = ()
        if (len(values) != 4 or
                not all(isinstance(v, (int, _np.integer)) and not isinstance(v, (bool, _np.bool_))
                        for v in values) or
                not all(-2 ** 31 <= v < 2 ** 31 for v in values) or values[2] < 1 or
                values[3] < 1):
            raise ValueError(f"vornik.{function}: box must be (x, y, w, h), four integers with "
                             f"w and h at least 1, not {box!r}")
        box = tuple(int(v) for v in values)
    if seeds is None:
        if box is None:
            raise ValueError(f"vornik.{function}: seeds are needed unless a box is given")
        seeds = _np.full(shape[:2], -1, _np.int8)
    return box, seeds


def cut(image, seeds, segment=_SETTINGS["segment"]["default"], cut=_SETTINGS["cut"]["default"],
        edge_penalty=_SETTINGS["edge_penalty"]["default"],
        region_size=_SETTINGS["region_size"]["default"],
        only_stroked_pieces=_SETTINGS["only_stroked_pieces"]["default"], verbose=False,
        box=None):
    """Cut the foreground object out of an image; returns the mask (H x W bool, True foreground).

    image: H x W x 3 uint8, RGB.
    seeds: either H x W x 4 uint8 strokes in the seed image encoding -- opaque pure red
        (255, 0, 0, 255) foreground, opaque pure blue (0, 0, 255, 255) background, every other
        pixel unmarked -- or H x W labels of any integer type: 1 foreground, 0 background,
        -1 unmarked.
        At least one foreground and one background seed are needed, unless a box is given;
        None with a box: no strokes.
    segment: the pre-segmentation, "watershed" (default), "meanshift" or "none".
    cut: the kind of graph cut: "refined" (default; colour models re-estimated until the
        labels settle, smooth boundary, pixel-accurate edge) or "classic" (each region by its
        colour against the K-means models of the strokes; the editor's default, whose output
        it gives byte for byte).
    edge_penalty: weight of the colour models against the region edges, {edge_penalty}; with
        cut="refined" the weight of smooth boundaries (0: colour only).
    region_size: smallest mean shift region in pixels, {region_size}.
    only_stroked_pieces: with cut="refined", foreground pieces without a foreground stroke
        become background (off: pieces the colours support are kept, such as every coin of a
        tray stroked on a few).
    verbose: print the libraries' progress lines on standard output (off: nothing is printed).
    box: (x, y, w, h), a rectangle around the object (clipped to the image) or None: every
        pixel outside it is background. With cut="refined" no foreground stroke is needed (the
        inside starts as probable foreground); cut="classic" still needs one inside the box.

    Gives the same mask as `vornik-cut IMAGE SEEDS --mask` with the same settings. Nothing is
    written to disk. Raises ValueError for arrays of the wrong shape or type, unknown settings
    or seeds without a foreground or a background stroke, before any work starts; RuntimeError
    when the segmentation or the cut fails. The GIL is released while the cut runs.
    """
    _check_image("cut", image)
    box, seeds = _check_box("cut", image.shape, box, seeds)
    seeds = _check_seeds("cut", image.shape, seeds)
    segment = _check_setting("segment", segment)
    cut = _check_setting("cut", cut)
    edge_penalty = _check_setting("edge_penalty", edge_penalty)
    region_size = _check_setting("region_size", region_size)
    only_stroked_pieces = _check_switch("cut", "only_stroked_pieces", only_stroked_pieces)
    if verbose:
        # The libraries print on the process's standard output: what Python holds goes first.
        _sys.stdout.flush()
    return _vornik.cut(_np.ascontiguousarray(image), _np.ascontiguousarray(seeds), segment, cut,
                       edge_penalty, region_size, only_stroked_pieces, bool(verbose), box)


if cut.__doc__:  # the ranges of the table (docstrings are gone under python -OO)
    cut.__doc__ = cut.__doc__.format(**{
        name: f"{_SETTINGS[name]['lowest']} to {_SETTINGS[name]['highest']} "
              f"(default {_SETTINGS[name]['default']})"
        for name in ("edge_penalty", "region_size")})


class Session:
    """One image cut again and again as the editor cuts it, each cut with the seeds so far.

    The pre-segmentation is made at the first cut and kept; so is what the refined cut
    prepares from the image and the regions alone, and the classic cut's colour models while
    the seeds stay the same (they are rebuilt whenever the seeds differ from the last cut's).
    A later cut therefore costs what depends on the seeds only. A later refined cut corrects
    the session's last result, as the editor's does: it also starts from models of that result
    and keeps the labelling of the lower energy, so an area the last cut settled changes side
    only when the colours say so clearly (a classic cut, and a first refined one, equal cut()'s).

    image: H x W x 3 uint8, RGB, copied (later changes to the array are not seen).
    segment, region_size: as cut() takes them, fixed for the session's life.

    Threads: a Session is not to be used from two threads at once; a cut started while another
    thread is cutting with the same Session raises RuntimeError at once (it does not wait).
    Use one Session per thread; different Sessions cut in parallel, the GIL being released
    while a cut runs. Raises ValueError as cut() does for a bad image or setting.
    """

    def __init__(self, image, segment=_SETTINGS["segment"]["default"],
                 region_size=_SETTINGS["region_size"]["default"]):
        _check_image("Session", image)
        segment = _check_setting("segment", segment, "Session")
        region_size = _check_setting("region_size", region_size, "Session")
        self._shape = image.shape
        self._session = _vornik.Session(_np.ascontiguousarray(image), segment, region_size)
        self.segment = segment
        self.region_size = region_size

    def cut(self, seeds, cut=_SETTINGS["cut"]["default"],
            edge_penalty=_SETTINGS["edge_penalty"]["default"],
            only_stroked_pieces=_SETTINGS["only_stroked_pieces"]["default"], verbose=False,
            box=None):
        """Cut the image with seeds; returns the mask (H x W bool, True foreground).

        seeds, cut, edge_penalty, only_stroked_pieces, verbose, box: as cut() takes them (the
        box holds for this cut only). Gives the mask of
        vornik.cut(image, seeds, segment, cut, edge_penalty, region_size) with this session's
        image and settings. Raises ValueError for bad seeds or settings (before any work),
        RuntimeError when the segmentation or the cut fails or another thread is cutting with
        this Session.
        """
        box, seeds = _check_box("Session.cut", self._shape, box, seeds)
        seeds = _check_seeds("Session.cut", self._shape, seeds)
        cut = _check_setting("cut", cut, "Session.cut")
        edge_penalty = _check_setting("edge_penalty", edge_penalty, "Session.cut")
        only_stroked_pieces = _check_switch("Session.cut", "only_stroked_pieces",
                                            only_stroked_pieces)
        if verbose:
            _sys.stdout.flush()
        return self._session.cut(_np.ascontiguousarray(seeds), cut, edge_penalty,
                                 only_stroked_pieces, bool(verbose), box)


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
    """path as a str for messages; the binding gets os.fsencode of it, so that a name that is no
    UTF-8 (bytes, or a str of such bytes from os.listdir) names the same file."""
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
        return _vornik.read_image(_os.fsencode(path), bool(rgb))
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
        return _vornik.read_seeds(_os.fsencode(path))
    except OSError as error:
        raise _read_failed(path, error) from None


def write_image(path, array):
    """Write an array to an image file through the toolkit's writer (type by extension).

    array: H x W (grey) or H x W x C with C = 1, 3 or 4 (RGB, RGBA), uint8, uint16 or float32.
    float32 samples must lie from 0.0 to 1.0 and are written as 8-bit samples, v * 255 rounded
    to the nearest, in every format, so that read_image gives them back as uint8 (no format
    written here keeps float samples). An existing file is replaced. Raises
    ValueError for an unsupported array (float samples that are NaN or outside 0.0 to 1.0
    included) and OSError with the writer's message when the file cannot be written.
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
    _vornik.write_image(_os.fsencode(path), _np.ascontiguousarray(array))

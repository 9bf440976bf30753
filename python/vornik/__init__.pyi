"""Foreground cut-outs of colour images from Python."""

import os
from typing import Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

SEGMENT_METHODS: Tuple[str, ...]
CUT_KINDS: Tuple[str, ...]

_Path = Union[str, bytes, os.PathLike]

def cut(
    image: npt.NDArray[np.uint8],
    seeds: Optional[Union[npt.NDArray[np.uint8], npt.NDArray[np.integer]]],
    segment: Literal["watershed", "meanshift", "none"] = ...,
    cut: Literal["classic", "refined"] = ...,  # default "refined"
    edge_penalty: int = ...,
    region_size: int = ...,
    only_stroked_pieces: bool = ...,
    verbose: bool = ...,
    box: Optional[Tuple[int, int, int, int]] = ...,
) -> npt.NDArray[np.bool_]:
    """Cut the foreground object out of an image; returns the mask (H x W bool)."""

class Session:
    """One image cut again and again, reusing its pre-segmentation between cuts."""

    segment: str
    region_size: int
    def __init__(
        self,
        image: npt.NDArray[np.uint8],
        segment: Literal["watershed", "meanshift", "none"] = ...,
        region_size: int = ...,
    ) -> None: ...
    def cut(
        self,
        seeds: Optional[Union[npt.NDArray[np.uint8], npt.NDArray[np.integer]]],
        cut: Literal["classic", "refined"] = ...,
        edge_penalty: int = ...,
        only_stroked_pieces: bool = ...,
        verbose: bool = ...,
        box: Optional[Tuple[int, int, int, int]] = ...,
    ) -> npt.NDArray[np.bool_]:
        """Cut the image with seeds; returns the mask (H x W bool)."""

def cutout(
    image: npt.NDArray[np.uint8], mask: npt.NDArray[np.bool_], alpha: bool = ...
) -> npt.NDArray[np.uint8]:
    """The cut-out: H x W x 4 with alpha, or H x W x 3 on white."""

def read_image(path: _Path, rgb: bool = ...) -> np.ndarray:
    """Read an image file through the toolkit's reader."""

def read_seeds(path: _Path) -> npt.NDArray[np.uint8]:
    """Read a seed file as vornik-cut reads it: H x W x 4 uint8 in the seed encoding."""

def write_image(path: _Path, array: np.ndarray) -> None:
    """Write an array to an image file through the toolkit's writer."""

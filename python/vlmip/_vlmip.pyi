"""Type stubs of the vlmip extension; the package vlmip re-exports its public names."""

import os
from typing import Any, Dict, Iterable, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from ._results import Frame, Pick

_Triple = Union[Sequence[float], npt.NDArray[np.floating[Any]]]
_Path = Union[str, "os.PathLike[str]"]

__version__: str

class Study:
    """A volume of 16-bit stored values with its rescale pairs and its place in patient space."""

    @staticmethod
    def from_array(
        voxels: npt.ArrayLike,
        *,
        spacing: Optional[_Triple] = ...,
        matrix: Optional[npt.ArrayLike] = ...,
        slope: float = ...,
        intercept: float = ...,
        modality: str = ...,
    ) -> Study: ...
    @staticmethod
    def from_nibabel(image: Any, *, volume: Optional[int] = ..., modality: str = ...) -> Study: ...
    @property
    def voxels(self) -> npt.NDArray[np.uint16]: ...
    def values(self) -> npt.NDArray[np.float32]: ...
    @property
    def info(self) -> Dict[str, Any]: ...
    def save(self, path: str) -> None: ...
    def _set_source(self, source: str) -> None: ...
    def view(
        self,
        *,
        size: Tuple[int, int] = ...,
        axis: str = ...,
        mode: str = ...,
        mida_gamma: Optional[float] = ...,
        mida_window: Optional[Tuple[float, float]] = ...,
        lmip_threshold: Optional[float] = ...,
        slab: Optional[float] = ...,
        slab_offset: float = ...,
        crop: Optional[Sequence[Any]] = ...,
        crop_mm: Optional[Sequence[float]] = ...,
        sampling: str = ...,
        zoom: float = ...,
        pan: Tuple[float, float] = ...,
        flip: bool = ...,
        window: Union[None, str, Tuple[float, float]] = ...,
    ) -> View: ...

class View:
    """A study as a viewer draws it: turning about a patient axis, fitted into a viewport."""

    # Grey (H, W) or, in mode="depth", RGB (H, W, 3) frames; the values, or in mode="depth" the
    # maximum and its depth.
    @overload
    def render(self, angle: float, *, values: Literal[False] = ...) -> Frame: ...
    @overload
    def render(
        self, angle: float, *, values: Literal[True]
    ) -> Union[npt.NDArray[np.float32], Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]]]: ...
    @overload
    def render(
        self, angle: float, *, values: bool
    ) -> Union[Frame, npt.NDArray[np.float32], Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]]]: ...
    def depth_extent(self, angle: float) -> float: ...
    def project_angles(self, angles: Iterable[float]) -> int: ...
    def pick(self, angle: float, x: float, y: float) -> Pick: ...
    def screen_point(self, angle: float, index: Sequence[float]) -> Tuple[float, float]: ...
    @property
    def window(self) -> Tuple[float, float]: ...
    @property
    def notes(self) -> list[str]: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    @property
    def study(self) -> Study: ...
    def _repr_png_(self) -> bytes: ...
    def _render_frames_in_cpp(self, angle: float, repeats: int) -> float: ...

def phantom(*, nx: int = ..., ny: int = ..., nz: int = ...) -> Study: ...
def resample(
    study: Study,
    *,
    rotate: _Triple = ...,
    translate: _Triple = ...,
    scale: Union[float, _Triple] = ...,
    field: Optional[_Path] = ...,
    landmarks: Union[None, _Path, npt.ArrayLike] = ...,
) -> Study: ...
def cine(
    view: View,
    path: _Path,
    *,
    angles: Iterable[int] = ...,
    annotations: bool = ...,
    colour_map: str = ...,
    invert: bool = ...,
    delay: int = ...,
    fps: Optional[float] = ...,
    quality: Optional[int] = ...,
    sheet_count: int = ...,
    sheet_tile: Optional[int] = ...,
) -> list[str]: ...
def set_workers(count: int) -> None: ...
def workers() -> int: ...
def _open(path: str, series: str, volume: Optional[int], modality: str) -> Study: ...
def _encode_png(picture: npt.NDArray[np.uint8]) -> bytes: ...

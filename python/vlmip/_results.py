"""What the views hand back: the picked voxel and the rendered frame."""

from __future__ import annotations

from typing import NamedTuple, Optional, Tuple

import numpy as np


class Pick(NamedTuple):
    """The voxel a screen point of a rendered picture shows, as View.pick finds it.

    index: the voxel (i, j, k) of the study as it stores it; (-1, -1, -1) when the ray meets no
    voxel that counts. stored: its 16-bit stored value; value: its physical value (stored times the
    slope plus the intercept of its slice); patient: its position in patient coordinates (DICOM LPS,
    millimetres). The last three are None when nothing was hit.
    """

    index: Tuple[int, int, int]
    stored: Optional[int]
    value: Optional[float]
    patient: Optional[Tuple[float, float, float]]

    @property
    def hit(self) -> bool:
        """Whether the ray met a voxel that counts."""
        return self.stored is not None


class Frame(np.ndarray):
    """A rendered frame that a notebook shows as a picture: an (H, W) uint8 array of grey levels,
    or (H, W, 3) uint8 RGB in the depth mode.

    A plain numpy array in every other way (a view of the library's buffer, not a copy); results
    of arithmetic on it are Frames too, and show themselves as long as they are uint8 of one of
    those shapes.
    """

    def _repr_png_(self) -> Optional[bytes]:
        shown = self.ndim == 2 or (self.ndim == 3 and self.shape[2] == 3)
        if not shown or self.dtype != np.uint8 or self.size == 0:
            return None
        from ._vlmip import _encode_png

        return _encode_png(np.ascontiguousarray(self.view(np.ndarray)))

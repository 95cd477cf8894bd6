"""Decoded pictures and sound as numpy arrays."""

from __future__ import annotations

import sys
import threading

import numpy as np

# BT.601 with studio swing (Y 16-235, chroma 16-240), the conversion of the library's
# snapshots, in its 13-bit fixed point: R = 1.164 (Y - 16) + 1.596 (V - 128), and so on.
_SHIFT = 13


def _fix(x: float) -> int:
    return int(x * (1 << _SHIFT) + 0.5)


_Y_TABLE = (_fix(1.164) * (np.arange(256, dtype=np.int32) - 16)).astype(np.int32)
_C = np.arange(256, dtype=np.int32) - 128
_R_V = (_fix(1.596) * _C).astype(np.int32)
_G_U = (_fix(0.391) * _C).astype(np.int32)
_G_V = (_fix(0.813) * _C).astype(np.int32)
_B_U = (_fix(2.018) * _C).astype(np.int32)

FORMATS = ("yuv420p", "rgb24", "gray")


def chroma_size(width: int, height: int) -> tuple[int, int]:
    """The (width, height) of a 4:2:0 chroma plane."""
    return (width + 1) // 2, (height + 1) // 2


def yuv420p_to_rgb24(y: np.ndarray, u: np.ndarray, v: np.ndarray) -> np.ndarray:
    """Planar 4:2:0 to an (height, width, 3) uint8 RGB array; each chroma sample
    covers its 2 x 2 block of luma samples."""
    h, w = y.shape
    ch, cw = u.shape
    out = np.empty((2 * ch, 2 * cw, 3), dtype=np.uint8)
    ty = _Y_TABLE[y]
    if (h, w) != (2 * ch, 2 * cw):  # odd sizes: the last row or column repeated
        ty = np.pad(ty, ((0, 2 * ch - h), (0, 2 * cw - w)), mode="edge")
    blocks = ty.reshape(ch, 2, cw, 2)
    terms = (_R_V[v], -(_G_U[u] + _G_V[v]), _B_U[u])
    acc = np.empty_like(blocks)
    for c, term in enumerate(terms):
        np.add(blocks, term[:, None, :, None], out=acc)
        np.right_shift(acc, _SHIFT, out=acc)
        np.clip(acc, 0, 255, out=acc)
        out[..., c].reshape(ch, 2, cw, 2)[...] = acc
    return out[:h, :w]


def _unused_refs() -> int:
    """The reference count the pool sees of a buffer nothing else refers to."""
    entry = (np.empty(1, dtype=np.uint8), 0)
    return sys.getrefcount(entry[0])


class _BufferPool:
    """Picture buffers reused once nothing refers to them any more (neither a frame
    nor an array view of one), so that decoding does not allocate per picture. Only
    the most recent buffers lent out are watched; older ones are left to the garbage
    collector. Each buffer comes with its address, for copies into it by memmove.

    One decode session's. At its end the buffers no longer referenced go to a small
    cache that the next session starts from: a session that began on fresh memory
    would pay a page fault per 4 KB of its first pictures, as much as their copy."""

    _KEEP = 8
    _WATCH = 32
    # Buffers kept between sessions, in the whole process.
    _IDLE = 4
    _idle: list[tuple[np.ndarray, int]] = []
    _idle_lock = threading.Lock()
    # Without reference counts (not CPython) a buffer is never known to be unused.
    _UNUSED = _unused_refs() if hasattr(sys, "getrefcount") else None

    def __init__(self):
        self._free: dict[int, list[tuple[np.ndarray, int]]] = {}
        self._lent: list[tuple[np.ndarray, int]] = []
        with self._idle_lock:
            idle, _BufferPool._idle = _BufferPool._idle, []
        for entry in idle:
            self._free.setdefault(entry[0].size, []).append(entry)

    def take(self, size: int) -> tuple[np.ndarray, int]:
        """A buffer of `size` bytes and its address. One thread at a time."""
        unused = self._UNUSED
        if unused is not None:
            watched = []
            for entry in self._lent:
                if sys.getrefcount(entry[0]) > unused:
                    watched.append(entry)
                elif len(self._free.setdefault(entry[0].size, [])) < self._KEEP:
                    self._free[entry[0].size].append(entry)
            self._lent = watched[-self._WATCH:]
        free = self._free.get(size)
        if free:
            entry = free.pop()
        else:
            buf = np.empty(size, dtype=np.uint8)
            entry = (buf, buf.ctypes.data)
        if unused is not None:
            self._lent.append(entry)
        return entry

    def release(self) -> None:
        """The session has ended (no more take()): the most recently used buffers that
        nothing refers to go to the shared cache."""
        unused = self._UNUSED
        done = [e for e in self._lent if unused is not None and sys.getrefcount(e[0]) <= unused]
        for free in self._free.values():
            done[:0] = free
        self._free, self._lent = {}, []
        if done:
            with self._idle_lock:
                _BufferPool._idle = (_BufferPool._idle + done)[-self._IDLE:]


class VideoFrame:
    """A decoded picture.

    `timestamp` is the frame header's time in milliseconds as recorded; `time` counts
    milliseconds from the recording's first picture (continuing across a wrap of the
    recorder's 32-bit clock); `key` tells a key picture.
    """

    __slots__ = ("timestamp", "time", "key", "width", "height", "_buf")

    def __init__(self, timestamp: int, time: int, key: bool, width: int, height: int,
                 buf: np.ndarray):
        self.timestamp = timestamp
        self.time = time
        self.key = key
        self.width = width
        self.height = height
        self._buf = buf

    def __repr__(self) -> str:
        return (f"<VideoFrame time={self.time} ms timestamp={self.timestamp} "
                f"{self.width}x{self.height}{' key' if self.key else ''}>")

    @property
    def planes(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The Y, U and V planes as (height, width) and twice (height/2, width/2)
        uint8 views (chroma sizes rounded up)."""
        w, h = self.width, self.height
        cw, ch = chroma_size(w, h)
        b = self._buf
        y = b[: w * h].reshape(h, w)
        u = b[w * h: w * h + cw * ch].reshape(ch, cw)
        v = b[w * h + cw * ch: w * h + 2 * cw * ch].reshape(ch, cw)
        return y, u, v

    def to_ndarray(self, format: str = "yuv420p", copy: bool = False) -> np.ndarray:
        """The picture as an array:

        - "yuv420p": (height * 3 / 2, width), the Y plane then U then V, as PyAV gives
          it (even sizes only; `planes` has every size);
        - "rgb24": (height, width, 3), BT.601 studio swing as the library's snapshots;
        - "gray": (height, width), the Y plane.

        Without `copy` the yuv420p and gray arrays are views of the frame's buffer (no
        copy is made); the buffer is reused for a later picture only once neither the
        frame nor any such view is referenced any more. `copy=True` gives an array of
        its own. rgb24 is always a new array.
        """
        if format == "rgb24":
            return yuv420p_to_rgb24(*self.planes)
        if format == "gray":
            a = self.planes[0]
        elif format == "yuv420p":
            if self.width % 2 or self.height % 2:
                raise ValueError(f"yuv420p as one array needs even sizes, not "
                                 f"{self.width}x{self.height}: use .planes")
            a = self._buf[: self.width * self.height * 3 // 2].reshape(-1, self.width)
        else:
            raise ValueError(f"unknown format {format!r}: one of {', '.join(FORMATS)}")
        return a.copy() if copy else a


class SoundChunk:
    """Decoded sound of one frame: 16-bit interleaved PCM at `rate` samples per second.
    `timestamp` and `time` as for VideoFrame."""

    __slots__ = ("timestamp", "time", "rate", "channels", "_pcm")

    def __init__(self, timestamp: int, time: int, rate: int, channels: int, pcm: np.ndarray):
        self.timestamp = timestamp
        self.time = time
        self.rate = rate
        self.channels = channels
        self._pcm = pcm

    def __repr__(self) -> str:
        return (f"<SoundChunk time={self.time} ms {len(self._pcm)} samples "
                f"{self.channels} ch {self.rate} Hz>")

    def __len__(self) -> int:
        return len(self._pcm)

    @property
    def duration(self) -> float:
        """Milliseconds of sound."""
        return 1000.0 * len(self._pcm) / self.rate if self.rate else 0.0

    def to_ndarray(self) -> np.ndarray:
        """The samples as an int16 array of shape (samples, channels)."""
        return self._pcm

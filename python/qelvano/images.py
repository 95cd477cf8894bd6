"""Pictures as BMP and PNG files (PNG through zlib, no other dependency)."""

from __future__ import annotations

import os
import struct
import tempfile
import zlib
from pathlib import Path

import numpy as np

FORMATS = ("bmp", "png")


def encode_bmp(rgb: np.ndarray) -> bytes:
    """A 24-bit uncompressed BMP of an (height, width, 3) uint8 RGB array: rows bottom
    first, blue-green-red, each row filled up to a multiple of 4 bytes (72 dpi), the
    layout of the library's own snapshots."""
    h, w, _ = rgb.shape
    row = (w * 3 + 3) & ~3
    size = 54 + row * h
    pixels = np.zeros((h, row), dtype=np.uint8)
    pixels[:, : w * 3] = rgb[::-1, :, ::-1].reshape(h, w * 3)
    header = struct.pack("<2sIHHI", b"BM", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 2834, 2834, 0, 0)
    return header + info + pixels.tobytes()


def _chunk(kind: bytes, data: bytes) -> bytes:
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def encode_png(image: np.ndarray, level: int = 6) -> bytes:
    """A PNG of an (height, width, 3) RGB or (height, width) gray uint8 array: 8 bits
    per sample, every row with filter 0 (none), one zlib stream."""
    if image.dtype != np.uint8:
        raise ValueError(f"PNG of uint8 samples, not {image.dtype}")
    if image.ndim == 2:
        colour, samples = 0, 1
    elif image.ndim == 3 and image.shape[2] == 3:
        colour, samples = 2, 3
    else:
        raise ValueError(f"PNG of (h, w) or (h, w, 3) arrays, not {image.shape}")
    h, w = image.shape[:2]
    raw = np.zeros((h, 1 + w * samples), dtype=np.uint8)
    raw[:, 1:] = image.reshape(h, w * samples)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr)
            + _chunk(b"IDAT", zlib.compress(raw.tobytes(), level)) + _chunk(b"IEND", b""))


def write_image(path, rgb: np.ndarray, format: str | None = None) -> None:
    """Writes `rgb` as BMP or PNG (by `format`, else by the extension of `path`).
    The file appears whole or not at all: it is written beside the path and renamed."""
    path = Path(path)
    kind = (format or path.suffix.lstrip(".")).lower()
    if kind not in FORMATS:
        raise ValueError(f"a snapshot is BMP or PNG, not {kind or 'without extension'!r}")
    data = encode_bmp(rgb) if kind == "bmp" else encode_png(rgb)
    fd, temporary = tempfile.mkstemp(prefix=path.name + ".", suffix=".tmp",
                                     dir=path.parent if str(path.parent) else ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise

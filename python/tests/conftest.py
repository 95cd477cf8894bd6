"""Fixtures: the test recordings made by the build's content step, the tools beside the
library, and a ctypes host of the library's own file port as the reference."""

from __future__ import annotations

import ctypes
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

# Headless, silent backends; read by the library at its first use.
os.environ.setdefault("QELVANO_VIDEO", "virtual")
os.environ.setdefault("QELVANO_AUDIO", "none")

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402
import pytest  # noqa: E402

import qelvano  # noqa: E402
from qelvano import _library as L  # noqa: E402

BUILD = Path(os.environ.get("QELVANO_BUILD", ROOT / "build"))
CONTENT = Path(os.environ.get("QELVANO_CONTENT", BUILD / "content"))


@pytest.fixture(scope="session")
def content() -> Path:
    if not (CONTENT / "mpeg4_short_v1.qvr").exists():
        pytest.skip(f"no test content in {CONTENT} (ctest -R content.generate)")
    return CONTENT


@pytest.fixture(scope="session")
def tools() -> Path:
    return BUILD / "tools"


def frame_list(path: Path) -> list[dict]:
    """The frames qelvano-mux wrote, from the .list beside a recording."""
    rows = []
    for line in path.with_suffix(".list").read_text().splitlines():
        f = line.split()
        if f and f[0].isdigit():
            rows.append(dict(offset=int(f[1]), timestamp=int(f[3]), video=int(f[4]),
                             audio=int(f[5]), key=f[6] == "1"))
    return rows


def planes_of(frame) -> bytes:
    y, u, v = frame.planes
    return y.tobytes() + u.tobytes() + v.tobytes()


class FilePortPictures:
    """Every picture of a recording as the library's file player hands it to a decode
    callback (depth 0, no window): (timestamp, width, height, planes bytes)."""

    def __init__(self, path: Path, expected: int, timeout: float = 30.0):
        lib = L.library()
        self.pictures = []
        done = threading.Event()

        def on_decoded(port, kind, info, user):
            if kind != L.FRAME_VIDEO:
                return
            i = L.VideoFrameInfo.from_address(info)
            w, h = i.width, i.height
            planes = b"".join(
                ctypes.string_at(ptr + r * stride, width)
                for ptr, stride, width, rows in ((i.y, i.yStride, w, h),
                                                 (i.u, i.uvStride, (w + 1) // 2, (h + 1) // 2),
                                                 (i.v, i.uvStride, (w + 1) // 2, (h + 1) // 2))
                for r in range(rows))
            self.pictures.append((i.timestamp, w, h, planes))
            if len(self.pictures) >= expected:
                done.set()

        callback = L.DecodeCallBack(on_decoded)
        port = lib.claim_port(lambda p: lib.OpenFile(p, str(path).encode()))
        assert port >= 0, f"OpenFile gave {-port}"
        try:
            assert lib.SetParameter(port, L.PARAM_BUFFER_DEPTH, 0, 0) == 0
            assert lib.SetDecodeCallBack(port, callback, 0) == 0
            assert lib.Play(port, 0) == 0
            done.wait(timeout)
        finally:
            lib.Stop(port)
            lib.release_port(port)


def ffmpeg_yuv(path: Path, width: int, height: int) -> list[bytes]:
    """ffmpeg's decode of an elementary stream, picture by picture (yuv420p)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", "-"], check=True, capture_output=True).stdout
    size = width * height * 3 // 2
    return [out[i:i + size] for i in range(0, len(out), size)]


def psnr(a: bytes, b: bytes) -> float:
    x = np.frombuffer(a, np.uint8).astype(np.float64)
    y = np.frombuffer(b, np.uint8).astype(np.float64)
    mse = np.mean((x - y) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse)


def library_threads() -> int:
    """Threads of this process."""
    return len(os.listdir("/proc/self/task"))


def wait_for(predicate, timeout: float = 5.0) -> bool:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()

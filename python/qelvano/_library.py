"""ctypes bindings of libqelvano.so: the exported player functions, the callback
records, the result codes, and the process-wide set-up the library needs once.

The library is found through $QELVANO_LIBRARY (a path), then beside this package in a
source tree's build/ folder, then by the dynamic loader (`libqelvano.so.1`).
"""

from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import os
import threading
from collections import deque
from pathlib import Path

MAX_PORTS = 500
MAX_PATH = 259

OK = 0
ERR_OPEN = 1
ERR_SIZE = 2
ERR_HEADER = 3
ERR_VERSION = 4
ERR_PLAY = 5
ERR_NOT_PLAYING = 6
ERR_PARAMETER = 7
ERR_PORT = 8
ERR_REFUSED = 9
ERR_SEEK = 10

MESSAGES = {
    ERR_OPEN: "cannot open / refused / not in the table / nothing to stop",
    ERR_SIZE: "file shorter than 4096 bytes; header length not 0, 60 or 72",
    ERR_HEADER: "header unreadable, magic wrong, no first or last timestamp",
    ERR_VERSION: "header version neither 1 nor 2",
    ERR_PLAY: "nothing opened, or the engine could not be made",
    ERR_NOT_PLAYING: "no engine, no video decoder, or no sound",
    ERR_PARAMETER: "unknown parameter type",
    ERR_PORT: "port out of range, empty, in use, or of the other kind",
    ERR_REFUSED: "data not taken, position out of range, picture not written",
    ERR_SEEK: "time beyond the duration, or no usable index entry",
}

FRAME_VIDEO = 1
FRAME_AUDIO = 2

# QELVANO_SetParameter / QELVANO_GetParameter types.
PARAM_BUFFER_DEPTH = 0
PARAM_QUEUE_RESERVE = 1
PARAM_QUEUED_FRAMES = 2


class QelvanoError(RuntimeError):
    """A result code other than 0 from the library (`code`), or a failure of this
    package that maps onto one. The message names the call and the code's meaning."""

    def __init__(self, code: int, what: str, detail: str | None = None):
        self.code = code
        meaning = MESSAGES.get(code, "unknown result code")
        text = f"{what}: result {code} ({meaning})"
        if detail:
            text += f": {detail}"
        super().__init__(text)


class VideoFrameInfo(ctypes.Structure):
    _fields_ = [
        ("timestamp", ctypes.c_uint32),
        ("y", ctypes.c_void_p),
        ("u", ctypes.c_void_p),
        ("v", ctypes.c_void_p),
        ("yStride", ctypes.c_int32),
        ("uvStride", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
    ]


class AudioFrameInfo(ctypes.Structure):
    _fields_ = [
        ("timestamp", ctypes.c_uint32),
        ("channels", ctypes.c_int32),
        ("samplesPerSecond", ctypes.c_int32),
        ("bitsPerSample", ctypes.c_int32),
        ("pcm", ctypes.c_void_p),
        ("length", ctypes.c_int32),
    ]


DecodeCallBack = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                                  ctypes.c_int32)

_i32, _u32, _p = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
_HWND = ctypes.c_size_t
_PROTOTYPES = {
    "Initial": (_i32, [_i32]),
    "Free": (_i32, []),
    "GetVersion": (_i32, [ctypes.POINTER(_u32)]),
    "QueryFunction": (_i32, [ctypes.c_char_p, ctypes.POINTER(_i32)]),
    "OpenFile": (_i32, [_i32, ctypes.c_char_p]),
    "CloseFile": (_i32, [_i32]),
    "CloseStream": (_i32, [_i32]),
    "OpenStream": (_i32, [_i32, ctypes.c_char_p, _u32]),
    "InputData": (_i32, [_i32, _p, _u32]),
    "Play": (_i32, [_i32, _HWND]),
    "Stop": (_i32, [_i32]),
    "Pause": (_i32, [_i32, _u32]),
    "Fast": (_i32, [_i32]),
    "Slow": (_i32, [_i32]),
    "OneByOne": (_i32, [_i32]),
    "RefreshSurface": (_i32, [_i32]),
    "PlaySound": (_i32, [_i32]),
    "StopSound": (_i32, [_i32]),
    "SetVolume": (_i32, [_i32, _u32]),
    "SetPlayPos": (_i32, [_i32, _i32]),
    "GetPlayPos": (_i32, [_i32, ctypes.POINTER(_i32)]),
    "GetFileTime": (_u32, [_i32]),
    "GetPlayedTime": (_u32, [_i32]),
    "SetPlayedTime": (_i32, [_i32, _u32]),
    "SetParameter": (_i32, [_i32, _i32, _i32, _i32]),
    "GetParameter": (_i32, [_i32, _i32, ctypes.POINTER(_i32), _i32]),
    "SetCallBack": (_i32, [_i32, ctypes.c_ssize_t]),
    "SetDecodeCallBack": (_i32, [_i32, DecodeCallBack, _i32]),
    "SetFileEndMsgWnd": (_i32, [_i32, _HWND, _u32]),
    "SetDisplayRect": (_i32, [_i32, _i32, _p, _HWND, _i32]),
    "GetVideoSize": (_i32, [_i32, ctypes.POINTER(_i32), ctypes.POINTER(_i32)]),
    "CapPic": (_i32, [_i32, ctypes.c_char_p]),
    "StartASFFileCap": (_i32, [_i32, ctypes.c_char_p, _i32]),
    "StopCapture": (_i32, [_i32]),
    "StartMp4Capture": (_i32, [_i32, ctypes.c_char_p]),
    "StopMp4Capture": (_i32, [_i32]),
}


class Library:
    """The loaded library: every export as a method without its prefix
    (`lib.OpenFile(port, path)`), plus the port pool."""

    def __init__(self, path: str):
        self.path = path
        self._dll = ctypes.CDLL(path)  # CDLL releases the GIL around every call
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(self._dll, "QELVANO_" + name)
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
        # Reentrant: a garbage collection that runs inside a claim may close a port.
        self._lock = threading.RLock()
        self._used: set[int] = set()
        self._owners: set = set()
        # Callbacks of closed ports, kept a while: a close made from inside a callback
        # returns before that callback has (the library ends the player after it).
        self._retired: deque = deque(maxlen=256)
        self.Initial(0)
        atexit.register(self._shutdown)

    def check(self, code: int, what: str, detail: str | None = None) -> None:
        """Raises QelvanoError for a nonzero result code."""
        if code != OK:
            raise QelvanoError(code, what, detail)

    def claim_port(self, opener) -> int:
        """Opens a player on the lowest free port: `opener(port)` returns the library's
        result. A port taken by other code in the process (result 8) is passed over; any
        other failure is raised."""
        with self._lock:
            candidates = [p for p in range(MAX_PORTS) if p not in self._used]
            for port in candidates:
                self._used.add(port)
                code = opener(port)
                if code == OK:
                    return port
                self._used.discard(port)
                if code != ERR_PORT:
                    return -code
        return -ERR_PORT

    def release_port(self, port: int) -> None:
        self.CloseFile(port)
        with self._lock:
            self._used.discard(port)

    def adopt(self, owner) -> None:
        """Keeps `owner` (an object with close() that holds a port and its callback)
        until it is closed, at the latest before the interpreter exits, so that no
        library thread calls into Python after it has gone."""
        with self._lock:
            self._owners.add(owner)

    def retire(self, owner, callback) -> None:
        """`owner` has closed its port: its callback object is kept a while longer."""
        with self._lock:
            self._owners.discard(owner)
            self._retired.append(callback)

    def _shutdown(self) -> None:
        for owner in list(self._owners):
            try:
                owner.close()
            except Exception:  # noqa: BLE001 - exiting: nothing left to report to
                pass
        self.Free()


_library: Library | None = None
_library_lock = threading.Lock()


def _candidates():
    env = os.environ.get("QELVANO_LIBRARY")
    if env:
        yield env
        return
    here = Path(__file__).resolve().parent
    for build in ("build", "build-release"):
        p = here.parent.parent / build / "libqelvano.so"
        if p.exists():
            yield str(p)
    found = ctypes.util.find_library("qelvano")
    if found:
        yield found
    yield "libqelvano.so.1"


def library() -> Library:
    """The process's library, loaded and set up on the first call."""
    global _library
    with _library_lock:
        if _library is None:
            errors = []
            for path in _candidates():
                try:
                    _library = Library(path)
                    break
                except OSError as e:
                    errors.append(f"{path}: {e}")
            else:
                raise OSError("libqelvano.so not found (set QELVANO_LIBRARY): "
                              + "; ".join(errors))
        return _library

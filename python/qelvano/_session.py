"""A decode session: one stream port that decodes the frames pushed into it as fast as
the decoder goes (no pre-buffer, no pacing, no window) and hands the pictures and sound
over to the thread that reads them.

The library calls `_on_decoded` on its own worker threads, with the planes valid only
during the call: it copies them into numpy buffers and queues them. Nothing raised
there reaches the library: an error is kept and raised in the reading thread. The
callback never waits for the reader, so closing never deadlocks with a callback: the
reader keeps the library's queue short instead, pushing only while there is room.
"""

from __future__ import annotations

import ctypes
import struct
import threading
import time
from collections import deque

import numpy as np

from . import _library as L
from ._container import LONG_SYNC, SHORT_SYNC
from .frames import SoundChunk, VideoFrame, _BufferPool, chroma_size

# Frames the library may hold queued before the next push waits: enough to keep the
# decoder busy while the reader takes a picture, few enough to hold little memory.
QUEUE_AHEAD = 4
# Decoded pictures waiting for the reader before pushing waits.
READY_AHEAD = 4
# With everything pushed and the library's queue empty, how long no picture or sound
# may come before the session counts as drained although fewer came than were pushed
# (frames the decoder dropped: damage, a break in the picture numbering).
QUIET_SECONDS = 0.5
POLL_SECONDS = 0.005

# A frame header that announces one more byte than ever follows: the stream cut hands a
# frame on once the header behind it has arrived, and at the end there is none.
END_MARK = LONG_SYNC + bytes(20) + (1).to_bytes(2, "little") + bytes(2)
# A sound frame that arrives while no picture is queued waits for the next picture
# pushed: at the end, a picture of one zero byte, which no decoder turns into a picture,
# takes the sound behind the last picture along.
FLUSH = SHORT_SYNC + struct.pack("<IiHH", 0, 1, 0, 0) + b"\0"


_ARRAY_TYPES: dict[int, type] = {}


def _bytes_at(ptr: int, size: int) -> np.ndarray:
    """`size` bytes of the library's memory at `ptr`, as a uint8 array (no copy)."""
    kind = _ARRAY_TYPES.get(size)
    if kind is None:
        kind = _ARRAY_TYPES[size] = ctypes.c_uint8 * size
    return np.frombuffer(kind.from_address(ptr), dtype=np.uint8)


def _copy_plane(ptr: int, stride: int, width: int, rows: int, dest: np.ndarray) -> None:
    """Copies a plane of `rows` lines `stride` bytes apart into `dest` (rows x width),
    reading no byte past the plane's last pixel."""
    if stride == width:
        dest[:] = _bytes_at(ptr, width * rows)
        return
    d = dest.reshape(rows, width)
    if rows > 1:
        d[:-1] = _bytes_at(ptr, stride * (rows - 1)).reshape(rows - 1, stride)[:, :width]
    d[-1] = _bytes_at(ptr + stride * (rows - 1), width)


class DecodeSession:
    """One stream port opened with `header` (60 or 72 bytes), playing.

    `video`/`sound`: which kinds are copied and queued (the other is only counted).
    `first_timestamp`: the time base of `time` (None: the first picture's timestamp).
    `reserve`: the port's queue reserve, for pushes whose frame count is not known.
    """

    def __init__(self, header: bytes, *, video: bool = True, sound: bool = False,
                 first_timestamp: int | None = None, reserve: int | None = None):
        self._lib = lib = L.library()
        self._video = video
        self._sound = sound
        self._first = first_timestamp
        self._cond = threading.Condition()
        self.pictures: deque[VideoFrame] = deque()
        self.sounds: deque[SoundChunk] = deque()
        self._pushed_pictures: deque[tuple[int, bool]] = deque()
        self.picture_count = 0
        self.sound_count = 0
        self.expected_pictures = 0
        self.expected_sounds = 0
        self.dropped = 0
        self.backlog: int | None = None
        self._error: BaseException | None = None
        self._activity = time.monotonic()
        self._ended = False
        self._closed = False
        self._pool = _BufferPool()
        self._callback = L.DecodeCallBack(self._on_decoded)
        port = lib.claim_port(lambda p: lib.OpenStream(p, header, len(header)))
        if port < 0:
            raise L.QelvanoError(-port, "QELVANO_OpenStream")
        self.port = port
        try:
            lib.check(lib.SetParameter(port, L.PARAM_BUFFER_DEPTH, 0, 0), "QELVANO_SetParameter")
            if reserve is not None:
                lib.check(lib.SetParameter(port, L.PARAM_QUEUE_RESERVE, reserve, 0),
                          "QELVANO_SetParameter")
            lib.check(lib.SetDecodeCallBack(port, self._callback, 0), "QELVANO_SetDecodeCallBack")
            lib.check(lib.Play(port, 0), "QELVANO_Play")
            # Decoded sound goes to the callback only, never to the speakers (6: none).
            lib.StopSound(port)
        except BaseException:
            self.close()
            raise
        lib.adopt(self)

    # --- the library's thread -------------------------------------------------------

    def _on_decoded(self, port: int, kind: int, info: int, user: int) -> None:
        try:
            if kind == L.FRAME_VIDEO:
                item = self._copy_picture(info) if self._video else None
                with self._cond:
                    self.picture_count += 1
                    self._activity = time.monotonic()
                    if item is not None:
                        item.key = self._match_key(item.timestamp)
                        self.pictures.append(item)
                        if self.backlog is not None and len(self.pictures) > self.backlog:
                            self.pictures.popleft()
                            self.dropped += 1
                    self._cond.notify_all()
            elif kind == L.FRAME_AUDIO:
                item = self._copy_sound(info) if self._sound else None
                with self._cond:
                    self.sound_count += 1
                    self._activity = time.monotonic()
                    if item is not None:
                        self.sounds.append(item)
                        if self.backlog is not None and len(self.sounds) > self.backlog:
                            self.sounds.popleft()
                    self._cond.notify_all()
        except BaseException as error:  # noqa: BLE001 - nothing may reach the library
            try:
                with self._cond:
                    if self._error is None:
                        self._error = error
                    self._cond.notify_all()
            except BaseException:  # noqa: BLE001
                pass

    def _time(self, timestamp: int) -> int:
        if self._first is None:
            self._first = timestamp
        return (timestamp - self._first) & 0xFFFFFFFF

    def _copy_picture(self, info: int) -> VideoFrame:
        i = L.VideoFrameInfo.from_address(info)
        w, h = i.width, i.height
        cw, ch = chroma_size(w, h)
        luma, chroma = w * h, cw * ch
        buf = self._pool.take(luma + 2 * chroma)
        _copy_plane(i.y, i.yStride, w, h, buf[:luma])
        _copy_plane(i.u, i.uvStride, cw, ch, buf[luma:luma + chroma])
        _copy_plane(i.v, i.uvStride, cw, ch, buf[luma + chroma:])
        return VideoFrame(i.timestamp, self._time(i.timestamp), False, w, h, buf)

    def _copy_sound(self, info: int) -> SoundChunk:
        i = L.AudioFrameInfo.from_address(info)
        if i.bitsPerSample != 16:
            raise ValueError(f"sound of {i.bitsPerSample} bits per sample")
        channels = max(i.channels, 1)
        pcm = np.frombuffer(ctypes.string_at(i.pcm, i.length), dtype=np.int16).copy()
        pcm = pcm[: len(pcm) // channels * channels].reshape(-1, channels)
        return SoundChunk(i.timestamp, self._time(i.timestamp), i.samplesPerSecond, channels, pcm)

    def _match_key(self, timestamp: int) -> bool:
        # The pushed pictures come out in order; those the decoder dropped are passed.
        pushed = self._pushed_pictures
        for n, (ts, _key) in enumerate(pushed):
            if ts == timestamp:
                for _ in range(n):
                    pushed.popleft()
                return pushed.popleft()[1]
            if n > 64:
                break
        return False

    # --- the reading thread ---------------------------------------------------------

    def queued(self) -> int:
        """Frames in the library's queue (not yet posted to the decoder)."""
        value = ctypes.c_int32()
        if self._lib.GetParameter(self.port, L.PARAM_QUEUED_FRAMES, ctypes.byref(value), 0):
            return 0
        return max(value.value, 0)

    def has_room(self) -> bool:
        """Whether another video frame may be pushed now."""
        ready = len(self.pictures) if self._video else len(self.sounds)
        return ready < READY_AHEAD and self.queued() < QUEUE_AHEAD

    def note_frame(self, timestamp: int, video: bool, key: bool) -> None:
        """Counts a frame pushed (or about to be cut from pushed bytes)."""
        with self._cond:
            if video:
                self.expected_pictures += 1
                if self._video:
                    self._pushed_pictures.append((timestamp, key))
            else:
                self.expected_sounds += 1

    def push(self, data) -> None:
        """Hands bytes to the port; raises QelvanoError when it refuses them."""
        self._raise_error()
        if self._closed:
            raise ValueError("the decode session is closed")
        n = len(data)
        code = self._lib.InputData(self.port, bytes(data) if not isinstance(data, bytes) else data, n)
        self._lib.check(code, "QELVANO_InputData")
        with self._cond:
            self._activity = time.monotonic()

    def end(self) -> None:
        """No more bytes: the last frame is handed on."""
        if not self._ended:
            self.push(FLUSH + END_MARK)
            self._ended = True

    def wait(self, timeout: float = POLL_SECONDS) -> None:
        """Waits up to `timeout` for the next picture or sound."""
        with self._cond:
            if not self.pictures and not self.sounds and self._error is None:
                self._cond.wait(timeout)
        self._raise_error()

    def drained(self) -> bool:
        """After end(): whether everything pushed has come out (or never will)."""
        if not self._ended:
            return False
        with self._cond:
            if (self.picture_count >= self.expected_pictures
                    and (not self._sound or self.sound_count >= self.expected_sounds)):
                return True
            quiet = time.monotonic() - self._activity
        return quiet >= QUIET_SECONDS and self.queued() == 0

    def take_picture(self) -> VideoFrame | None:
        with self._cond:
            return self.pictures.popleft() if self.pictures else None

    def take_sound(self) -> SoundChunk | None:
        with self._cond:
            return self.sounds.popleft() if self.sounds else None

    def _raise_error(self) -> None:
        if self._error is not None:
            error, self._error = self._error, None
            raise error

    def close(self) -> None:
        """Stops and closes the port; returns once no callback runs any more."""
        if self._closed:
            return
        self._closed = True
        port = getattr(self, "port", None)
        if port is not None:
            self._lib.Stop(port)
            self._lib.release_port(port)
        self._lib.retire(self, self._callback)
        with self._cond:
            self.pictures.clear()
            self.sounds.clear()
            self._cond.notify_all()

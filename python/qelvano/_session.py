"""A decode session: one stream port that decodes the frames pushed into it as fast as
the decoder goes (no pre-buffer, no pacing, no window) and hands the pictures and sound
over to the thread that reads them.

The library calls `_on_decoded` on its own worker threads, with the planes valid only
during the call: it copies them into numpy buffers and hands them over to the reader.
The decoder waits for the callback, so whatever the callback spends is lost to every
picture: it makes one memmove per plane into a buffer used before, and wakes a reader
of a recording once for a group of pictures. Nothing raised there reaches the library:
an error is kept and raised in the reading thread. The callback never waits for the
reader, so closing never deadlocks with a callback: the reader keeps the library's
queue short instead, pushing only while there is room.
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

# Pictures a reader of a recording may have coming: decoded and waiting for it, or
# queued in the library as frames. Bounds the memory held; keeps the decoder busy.
AHEAD = 8
# Pictures that wake a reader of a recording, and the frames it pushes at once (at most
# AHEAD, or it never pushes). A reader woken for every picture, pushing a frame each
# time, makes the decoder thread block about twice a picture; in groups of four, once
# in five pictures or fewer.
BATCH = 4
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


def _plane_at(ptr: int, stride: int, width: int, rows: int) -> np.ndarray:
    """A (rows, width) uint8 view of a plane of the library's memory at `ptr`, its
    lines `stride` bytes apart, that reaches no byte past the plane's last pixel."""
    size = stride * (rows - 1) + width
    kind = _ARRAY_TYPES.get(size)
    if kind is None:
        kind = _ARRAY_TYPES[size] = ctypes.c_uint8 * size
    return np.ndarray((rows, width), np.uint8, buffer=kind.from_address(ptr),
                      strides=(stride, 1))


def _copy_plane(ptr: int, stride: int, width: int, rows: int, buf: np.ndarray, start: int,
                at: int) -> None:
    """Copies a plane of `rows` lines `stride` bytes apart into `buf` from `start` on
    (`at` is the address of buf)."""
    if stride == width:
        # One memmove (as H.264 pictures come): less of the decoder's time than numpy's.
        ctypes.memmove(at + start, ptr, width * rows)
    else:
        dest = buf[start: start + width * rows].reshape(rows, width)
        dest[:] = _plane_at(ptr, stride, width, rows)


class _Handoff:
    """Items from the library's threads to the one thread that reads them, in order.
    put() never waits; it wakes the reader only when the reader waits and `wake_at`
    items (or the last one owed) are there: each wake-up costs the decoder's thread a
    system call, and the reader it wakes may take the decoder's processor."""

    def __init__(self, wake_at: int = 1):
        self.wake_at = wake_at
        self._items: deque = deque()
        # Locked while no wake-up is owed: released by put() to wake the reader.
        self._bell = threading.Lock()
        self._bell.acquire()
        self._waiting = False

    def __len__(self) -> int:
        return len(self._items)

    def put(self, item, last: bool = False) -> None:
        self._items.append(item)
        if self._waiting and (last or len(self._items) >= self.wake_at):
            self.wake()

    def wake(self) -> None:
        try:
            self._bell.release()
        except RuntimeError:  # a wake-up is owed already
            pass

    def drop_oldest(self) -> bool:
        try:
            self._items.popleft()
            return True
        except IndexError:  # the reader took it meanwhile
            return False

    def get(self, timeout: float = 0):
        """The next item, waiting up to `timeout` seconds for a wake-up; else None
        (also, rarely, before the time is up: a wake-up meant for an earlier wait)."""
        items = self._items
        if not items and timeout > 0:
            self._waiting = True
            if not items:  # put() may have come before the flag was seen
                self._bell.acquire(timeout=timeout)
            self._waiting = False
        try:
            return items.popleft()
        except IndexError:
            return None

    def clear(self) -> None:
        self._items.clear()


class DecodeSession:
    """One stream port opened with `header` (60 or 72 bytes), playing.

    `video`/`sound`: which kinds are copied and queued (the other is only counted).
    `first_timestamp`: the time base of `time` (None: the first picture's timestamp).
    `reserve`: the port's queue reserve, for pushes whose frame count is not known.
    `wake_at`: pictures (or sounds) that wake a waiting reader; fewer wake it when they
    are all that was pushed.
    """

    def __init__(self, header: bytes, *, video: bool = True, sound: bool = False,
                 first_timestamp: int | None = None, reserve: int | None = None,
                 wake_at: int = 1):
        self._lib = lib = L.library()
        self._video = video
        self._sound = sound
        self._first = first_timestamp
        self._pictures = _Handoff(wake_at)
        self._sounds = _Handoff(wake_at)
        # The pushed pictures' timestamps and key flags, for the pictures that come out.
        self._pushed_pictures: deque[tuple[int, bool]] = deque()
        self._pushed_lock = threading.Lock()
        # Wakes a pusher waiting for the decoder; notified only while one waits.
        self._progress = threading.Condition(threading.Lock())
        self._progress_waiters = 0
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

    # --- the library's threads ------------------------------------------------------

    def _on_decoded(self, port: int, kind: int, info: int, user: int) -> None:
        try:
            # Each kind has one worker thread: its count has a single writer. The count
            # goes up after the hand-over, so that a reader who sees it finds the item.
            if kind == L.FRAME_VIDEO:
                count = self.picture_count + 1
                if self._video:
                    item = self._copy_picture(info)
                    with self._pushed_lock:
                        item.key = self._match_key(item.timestamp)
                    self.dropped += self._hand_over(self._pictures, item,
                                                    count >= self.expected_pictures)
                self.picture_count = count
            elif kind == L.FRAME_AUDIO:
                count = self.sound_count + 1
                if self._sound:
                    self._hand_over(self._sounds, self._copy_sound(info),
                                    count >= self.expected_sounds)
                self.sound_count = count
            self._activity = time.monotonic()
            if self._progress_waiters:
                with self._progress:
                    self._progress.notify_all()
        except BaseException as error:  # noqa: BLE001 - nothing may reach the library
            try:
                if self._error is None:
                    self._error = error
                self._wake_all()
            except BaseException:  # noqa: BLE001
                pass

    def _hand_over(self, ready: _Handoff, item, last: bool) -> int:
        """Queues `item` for the reader (`last`: the last one pushed so far); past the
        backlog the oldest go. Returns how many went."""
        ready.put(item, last)
        gone = 0
        if self.backlog is not None:
            while len(ready) > self.backlog and ready.drop_oldest():
                gone += 1
        return gone

    def _wake_all(self) -> None:
        """Wakes the readers and pushers waiting (an error, or the close)."""
        self._pictures.wake()
        self._sounds.wake()
        with self._progress:
            self._progress.notify_all()

    def _time(self, timestamp: int) -> int:
        if self._first is None:
            self._first = timestamp
        return (timestamp - self._first) & 0xFFFFFFFF

    def _copy_picture(self, info: int) -> VideoFrame:
        i = L.VideoFrameInfo.from_address(info)
        w, h = i.width, i.height
        cw, ch = chroma_size(w, h)
        luma, chroma = w * h, cw * ch
        buf, at = self._pool.take(luma + 2 * chroma)
        _copy_plane(i.y, i.yStride, w, h, buf, 0, at)
        _copy_plane(i.u, i.uvStride, cw, ch, buf, luma, at)
        _copy_plane(i.v, i.uvStride, cw, ch, buf, luma + chroma, at)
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

    def ready(self) -> int:
        """Decoded pictures (sounds in a session without video) waiting for the reader."""
        return len(self._pictures if self._video else self._sounds)

    def room(self) -> int:
        """How many more pictures may be set coming (see AHEAD)."""
        return AHEAD - self.ready() - self.queued()

    def note_frame(self, timestamp: int, video: bool, key: bool) -> None:
        """Counts a frame pushed (or about to be cut from pushed bytes)."""
        if video:
            self.expected_pictures += 1
            if self._video:
                with self._pushed_lock:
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
        self._activity = time.monotonic()

    def end(self) -> None:
        """No more bytes: the last frame is handed on."""
        if not self._ended:
            self.push(FLUSH + END_MARK)
            self._ended = True

    def wait_for_decoder(self, timeout: float = POLL_SECONDS) -> None:
        """Waits up to `timeout` for the decoder to give a picture or sound (for a
        pusher waiting for room)."""
        with self._progress:
            self._progress_waiters += 1
            try:
                if self._error is None and not self._closed:
                    self._progress.wait(timeout)
            finally:
                self._progress_waiters -= 1
        self._raise_error()

    def drained(self) -> bool:
        """After end(): whether everything pushed has come out (or never will)."""
        if not self._ended:
            return False
        if (self.picture_count >= self.expected_pictures
                and (not self._sound or self.sound_count >= self.expected_sounds)):
            return True
        quiet = time.monotonic() - self._activity
        return quiet >= QUIET_SECONDS and self.queued() == 0

    def take_picture(self, timeout: float = 0) -> VideoFrame | None:
        """The next picture, waiting up to `timeout` seconds for it; None without one.
        Raises what failed in the callback."""
        return self._take(self._pictures, timeout)

    def take_sound(self, timeout: float = 0) -> SoundChunk | None:
        """As take_picture, for sound."""
        return self._take(self._sounds, timeout)

    def _take(self, ready: _Handoff, timeout: float):
        self._raise_error()
        item = ready.get(timeout)
        if item is None:
            self._raise_error()
        return item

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
        self._pictures.clear()
        self._sounds.clear()
        self._pool.release()
        self._wake_all()

"""Live streams: bytes pushed as they come, pictures and sound out."""

from __future__ import annotations

import time
from typing import Iterator

from . import _library as L
from ._container import (HEADER_V1_SIZE, HEADER_V2_SIZE, LONG_HEADER_SIZE, StreamHeader,
                         frame_at, parse_stream_header)
from ._session import END_MARK, POLL_SECONDS, DecodeSession
from .frames import SoundChunk, VideoFrame

# Pushed bytes go to the library in pieces of at most this size, each once the queue
# has room: a piece completes at most 8192 / 17 frames (the smallest frame is 17
# bytes), which together with what is queued stays within the port's reserve.
PIECE = 8192
RESERVE = 500
ROOM = 8


class _FrameCounter:
    """Follows the frames in the pushed bytes as the stream player cuts them (a frame
    counts once the header behind it has arrived; nothing before the first key picture),
    to know how many pictures and sounds to expect and which pictures are key ones."""

    def __init__(self):
        self._held = bytearray()
        self._synced = False

    def feed(self, data, note) -> None:
        held = self._held
        held += data
        p, n = 0, len(held)
        while n - p > LONG_HEADER_SIZE:
            f = frame_at(held, p, n)
            if f is None:
                if held[p:p + 3] == b"\x00\x00\x01" and held[p + 3] in (0xB2, 0xB3) and \
                        _announced(held, p):
                    break  # a frame that has not fully arrived
                nxt = held.find(b"\x00\x00\x01", p + 1)
                p = nxt if nxt >= 0 else max(p + 1, n - 3)
                continue
            size, ts, video, key, _embedded = f
            if n - p - size < LONG_HEADER_SIZE:
                break
            if _announced(held, p + size):
                if key:
                    self._synced = True
                if self._synced:
                    note(ts, video, key)
                p += size
            else:
                p += 1
        del held[:p]


def _announced(data, p: int) -> bool:
    """Whether a frame header that may not have fully arrived starts at p."""
    return frame_at(data, p, 1 << 62) is not None


class Stream:
    """A live stream on a port of its own: push() the bytes as they come (pieces of any
    size, the stream header excluded); frames() and sound() give what is decoded.

    `header`: the channel's 60- or 72-byte stream header (bytes or StreamHeader), or
    None for the library's default (MPEG-4, 352 x 288, mono MPEG audio at 16 kHz).
    `backlog`: decoded pictures (and sound chunks) kept for the reader; when the reader
    falls further behind, the oldest are dropped (counted in `dropped`), as a live
    player drops; None keeps everything. With `block`, push() waits for the reader
    instead of dropping (for a reader on another thread).
    """

    def __init__(self, header: bytes | StreamHeader | None = None, *, sound: bool = False,
                 backlog: int | None = 64, block: bool = False):
        if isinstance(header, StreamHeader):
            header = header.raw
        if header is not None:
            header = bytes(header)
            if len(header) not in (HEADER_V1_SIZE, HEADER_V2_SIZE):
                raise L.QelvanoError(L.ERR_SIZE, "Stream", f"a header of {len(header)} bytes")
            self.header: StreamHeader | None = _parse(header)
        else:
            self.header = None
        self._block = block and backlog is not None
        self._backlog = backlog
        self._session = DecodeSession(header or b"", video=True, sound=sound, reserve=RESERVE)
        if not self._block:
            self._session.backlog = backlog
        self._counter = _FrameCounter()
        self._ended = False

    @property
    def decoded(self) -> int:
        """Pictures decoded so far (taken, waiting or dropped)."""
        return self._session.picture_count

    @property
    def dropped(self) -> int:
        """Pictures dropped because the reader fell more than `backlog` behind."""
        return self._session.dropped

    def push(self, data) -> None:
        """Hands the bytes to the stream player; waits while its queue is full (the
        decoder sets the pace) and, with `block`, while the reader is behind."""
        if self._ended:
            raise ValueError("push() after end()")
        s = self._session
        view = memoryview(data).cast("B")
        for at in range(0, len(view), PIECE):
            piece = view[at: at + PIECE]
            while s.queued() >= ROOM or (self._block and s.ready() >= self._backlog):
                s.wait_for_decoder(POLL_SECONDS)
            self._counter.feed(piece, s.note_frame)
            s.push(piece.tobytes())

    def end(self) -> None:
        """No more bytes: the last frame is decoded, then the iterators end."""
        if not self._ended:
            self._ended = True
            self._counter.feed(END_MARK, self._session.note_frame)
            self._session.end()

    def frames(self, timeout: float | None = None) -> Iterator[VideoFrame]:
        """The decoded pictures, in order, as they come; ends after end() once all is
        decoded, at close(), or (with `timeout`, in seconds) when none comes for so long."""
        return self._iterate(self._session.take_picture, timeout)

    def sound(self, timeout: float | None = None) -> Iterator[SoundChunk]:
        """The decoded sound (needs Stream(..., sound=True)), as frames()."""
        return self._iterate(self._session.take_sound, timeout)

    def _iterate(self, take, timeout):
        s = self._session
        waited_since = time.monotonic()
        wait = 0.0
        while True:
            item = take(wait)
            if item is not None:
                waited_since = time.monotonic()
                wait = 0.0
                yield item
                continue
            if s._closed:
                return
            if s.drained():
                # What came between the take and the check.
                while (item := take()) is not None:
                    yield item
                return
            if timeout is not None and time.monotonic() - waited_since >= timeout:
                return
            wait = POLL_SECONDS if timeout is None else min(POLL_SECONDS, timeout)

    def close(self) -> None:
        """Closes the port; pictures not yet taken are dropped."""
        self._session.close()

    def __del__(self):
        session = getattr(self, "_session", None)
        if session is not None:
            session.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _parse(header: bytes) -> StreamHeader:
    from ._container import HeaderError
    try:
        return parse_stream_header(header)
    except HeaderError as e:
        raise L.QelvanoError(e.code, "Stream", str(e)) from None

"""The recorder's container: the stream header and the frames behind it.

A file is a 60-byte (version 1) or 72-byte (version 2) stream header followed by frames.
A frame is a 16-byte short header (sync 00 00 01 B2) or a 28-byte long header (sync
00 00 01 B3, optionally followed by an embedded 60-byte stream header), then its video
payload and its sound payload. All fields are little-endian.

`scan_frames` walks the frames of a buffer into a `FrameIndex`; across damage it
resynchronises at the next frame start from which the chain of frames goes on.
"""

from __future__ import annotations

import re
import struct
from dataclasses import dataclass

import numpy as np

MAGIC = b"KESTRAVONIDEX\0"
HEADER_V1_SIZE = 60
HEADER_V2_SIZE = 72
SHORT_HEADER_SIZE = 16
LONG_HEADER_SIZE = 28
EMBEDDED_HEADER_SIZE = 60
SHORT_SYNC = b"\x00\x00\x01\xb2"
LONG_SYNC = b"\x00\x00\x01\xb3"
# The largest frame a stream port can hold: its input area less a header behind it.
MAX_FRAME_SIZE = 405472 - LONG_HEADER_SIZE

VIDEO_CODECS = {b"DIVX": "mpeg4", b"H264": "h264"}
AUDIO_CODECS = {85: "mp2", 254: "g722", 20: "voice"}

_SYNC = re.compile(b"\x00\x00\x01[\xb2\xb3]")
_SHORT = struct.Struct("<4xIiHH")  # timestamp, video length, audio length, flags
_LONG = struct.Struct("<4xIIIIiH")  # timestamp, carried, flags, sequence, video, audio


@dataclass(frozen=True)
class StreamHeader:
    """The description of a channel at the start of a file (or a live stream)."""

    raw: bytes
    version: int
    video_fourcc: bytes
    width: int
    height: int
    audio_codec_code: int
    has_audio: bool
    channels: int
    audio_kbps: int
    sample_rate: int

    @property
    def size(self) -> int:
        return len(self.raw)

    @property
    def video_codec(self) -> str:
        return VIDEO_CODECS.get(self.video_fourcc, self.video_fourcc.decode("latin-1"))

    @property
    def audio_codec(self) -> str | None:
        if not self.has_audio:
            return None
        return AUDIO_CODECS.get(self.audio_codec_code, str(self.audio_codec_code))


class HeaderError(ValueError):
    """Bytes that are no stream header; `code` is the library's result code for them."""

    def __init__(self, message: str, code: int):
        super().__init__(message)
        self.code = code


def parse_stream_header(data: bytes) -> StreamHeader:
    """Parses the stream header at the start of `data` (at least 60 bytes, 72 for
    version 2). Raises HeaderError with the code the library gives for such bytes."""
    if len(data) < HEADER_V1_SIZE:
        raise HeaderError(f"a stream header has 60 or 72 bytes, not {len(data)}", 2)
    if data[: len(MAGIC)] != MAGIC:
        raise HeaderError("not a recording: the stream header's magic is wrong", 3)
    version = struct.unpack_from("<I", data, 16)[0]
    if version not in (1, 2):
        raise HeaderError(f"stream header version {version} is neither 1 nor 2", 4)
    size = HEADER_V2_SIZE if version == 2 else HEADER_V1_SIZE
    if len(data) < size:
        raise HeaderError(f"a version 2 stream header has 72 bytes, not {len(data)}", 2)
    width, height, acodec, has_audio, channels, kbps, rate = struct.unpack_from(
        "<HHHHHHI", data, 28)
    return StreamHeader(bytes(data[:size]), version, bytes(data[20:24]), width, height,
                        acodec, has_audio != 0, channels, kbps, rate)


class FrameIndex:
    """Where the frames of a buffer lie, in order: one entry per frame.

    Arrays (numpy, one element per frame): `offset` and `size` in bytes, `timestamp` (ms,
    as recorded), `video` (a picture, else sound), `key` (a key picture), `embedded` (the
    frame carries a stream header that changes the channel from there on).
    """

    def __init__(self, offset, size, timestamp, video, key, embedded):
        self.offset = np.asarray(offset, dtype=np.int64)
        self.size = np.asarray(size, dtype=np.int64)
        self.timestamp = np.asarray(timestamp, dtype=np.uint32)
        self.video = np.asarray(video, dtype=bool)
        self.key = np.asarray(key, dtype=bool)
        self.embedded = np.asarray(embedded, dtype=bool)

    def __len__(self) -> int:
        return len(self.offset)

    @property
    def end(self) -> int:
        """The byte just after the last frame (0 without frames)."""
        return int(self.offset[-1] + self.size[-1]) if len(self) else 0


def frame_at(data, p: int, end: int):
    """The frame whose header starts at `p` when one does and fits before `end`:
    (size, timestamp, video, key, embedded); else None."""
    if end - p < SHORT_HEADER_SIZE:
        return None
    sync = bytes(data[p:p + 4])
    if sync == SHORT_SYNC:
        ts, vlen, alen, flags = _SHORT.unpack_from(data, p)
        head, key, embedded = SHORT_HEADER_SIZE, bool(flags & 0x20), False
    elif sync == LONG_SYNC:
        if end - p < LONG_HEADER_SIZE:
            return None
        ts, _carried, flags, _seq, vlen, alen = _LONG.unpack_from(data, p)
        embedded = bool(flags & 0x20)
        head, key = LONG_HEADER_SIZE + (EMBEDDED_HEADER_SIZE if embedded else 0), bool(flags & 1)
    else:
        return None
    if vlen + alen <= 0 or vlen < 0:
        return None
    size = head + vlen + alen
    if size > MAX_FRAME_SIZE or p + size > end:
        return None
    video = vlen > 0
    return size, ts, video, key and video, embedded


def scan_frames(data, start: int, end: int | None = None) -> FrameIndex:
    """Walks the frames of `data[start:end]` (bytes, bytearray or mmap).

    A frame counts when it is followed by another frame or by the end: a header inside
    damage or garbage starts no chain. After damage the walk goes on at the next sync
    from which a chain of two frames (or one frame up to the end) starts. A last frame
    cut short is left out.
    """
    if end is None:
        end = len(data)
    offsets, sizes, stamps, videos, keys, embeds = [], [], [], [], [], []
    p = start
    while p < end:
        f = frame_at(data, p, end)
        if f is not None and (p + f[0] == end or frame_at(data, p + f[0], end) is not None):
            size, ts, video, key, embedded = f
            offsets.append(p)
            sizes.append(size)
            stamps.append(ts)
            videos.append(video)
            keys.append(key)
            embeds.append(embedded)
            p += size
            continue
        m = _SYNC.search(data, p + 1, end)
        if m is None:
            break
        p = m.start()
    return FrameIndex(offsets, sizes, stamps, videos, keys, embeds)

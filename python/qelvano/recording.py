"""Recorded files: what they hold, and their pictures and sound as numpy arrays."""

from __future__ import annotations

import mmap
import os
import stat
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, NamedTuple

import numpy as np

from . import _library as L
from ._container import (EMBEDDED_HEADER_SIZE, LONG_HEADER_SIZE, FrameIndex, StreamHeader,
                         parse_stream_header, scan_frames)
from . import _session
from ._session import POLL_SECONDS, DecodeSession
from .frames import SoundChunk, VideoFrame
from .images import write_image


class VideoInfo(NamedTuple):
    codec: str  # "mpeg4" or "h264" (else the header's four characters)
    width: int
    height: int


class AudioInfo(NamedTuple):
    codec: str  # "mp2" (MPEG audio), "g722" or "voice"
    rate: int  # samples per second
    channels: int


class ExportError(RuntimeError):
    """qelvano-export failed: `returncode` is its exit status (1 the recording cannot be
    read, 2 usage (an unknown extension included), 3 not a recording or nothing to
    export, 4 the output cannot be written or exists)."""

    def __init__(self, returncode: int, message: str):
        super().__init__(message)
        self.returncode = returncode


@dataclass(frozen=True)
class _Span:
    """Frames to push: positions in the index, and the header to open the port with."""

    positions: np.ndarray
    header: bytes


def open(path) -> "Recording":  # noqa: A001 - the package's entry point, as io.open
    """Opens a recording; raises QelvanoError with the library's code when it is none
    (1 cannot be read or not a regular file, 2 shorter than 4096 bytes, 3 bad header or
    no frames, 4 unknown header version)."""
    return Recording(path)


class Recording:
    """A recorded file. Times are milliseconds from its first picture (`duration`,
    `key_frames`, the `start` and `end` of frames() and sound(), `VideoFrame.time`).

    Use it as a context manager, or close() it, to let go of the file at once.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        lib = L.library()
        what = f"open({self.path!r})"
        # Opened without blocking on a FIFO; the library reads the same file through
        # its descriptor, which also spares it paths longer than it takes.
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as e:
            raise L.QelvanoError(L.ERR_OPEN, what, e.strerror) from None
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise L.QelvanoError(L.ERR_OPEN, what, "not a regular file")
            port = lib.claim_port(lambda p: lib.OpenFile(p, f"/proc/self/fd/{fd}".encode()))
            if port < 0:
                raise L.QelvanoError(-port, what)
            lib.release_port(port)
            self._map = mmap.mmap(fd, 0, access=mmap.ACCESS_READ)
        finally:
            os.close(fd)
        self.header: StreamHeader = parse_stream_header(self._map[:72])
        self._index: FrameIndex | None = None

    # --- what the file holds ----------------------------------------------------------

    @property
    def video(self) -> VideoInfo:
        h = self.header
        return VideoInfo(h.video_codec, h.width, h.height)

    @property
    def audio(self) -> AudioInfo | None:
        """The sound's codec and rate; None for a recording without sound."""
        h = self.header
        return AudioInfo(h.audio_codec, h.sample_rate, h.channels) if h.has_audio else None

    @property
    def index(self) -> FrameIndex:
        """Where every frame lies (walked on first use)."""
        if self._index is None:
            self._check_open()
            self._index = scan_frames(self._map, self.header.size)
            video = np.flatnonzero(self._index.video)
            self._first = int(self._index.timestamp[video[0]]) if len(video) else 0
            self._times = (self._index.timestamp.astype(np.int64) - self._first) & 0xFFFFFFFF
        return self._index

    @property
    def duration(self) -> int:
        """Milliseconds from the first picture to the last. (The library's own figure,
        from searches near both ends of the file, is the same unless damage near the
        end stops its search early.)"""
        video = self.times[self.index.video]
        return int(video[-1]) if len(video) else 0

    @property
    def first_timestamp(self) -> int:
        """The first picture's timestamp as recorded (time 0)."""
        self.index
        return self._first

    @property
    def times(self) -> np.ndarray:
        """Every frame's time (ms from the first picture), in file order."""
        self.index
        return self._times

    @property
    def key_frames(self) -> list[int]:
        """The times of the key pictures, in file order."""
        return [int(t) for t in self.times[self.index.key]]

    # --- decoding ---------------------------------------------------------------------

    def frames(self, start: int | None = None, end: int | None = None,
               keys_only: bool = False) -> Iterator[VideoFrame]:
        """The pictures from `start` (included) to `end` (excluded), decoded as fast as
        the decoder goes. Decoding begins at the key picture at or before `start`; the
        pictures before `start` are decoded but not given. With `keys_only`, only the
        key pictures are decoded and given. Dropping the iterator stops decoding."""
        ix = self.index
        wanted = ix.video & self._in_range(start, end)
        if keys_only:
            wanted &= ix.key
            span = self._span(np.flatnonzero(wanted))
        else:
            span = self._span(np.flatnonzero(wanted), video_only=True)
        lo, hi = self._bounds(start, end)
        return self._decode(span, video=True, sound=False, lo=lo, hi=hi)

    def sound(self, start: int | None = None, end: int | None = None) -> Iterator[SoundChunk]:
        """The decoded sound frames whose time lies from `start` to `end` (excluded)."""
        if not self.header.has_audio:
            return iter(())
        ix = self.index
        wanted = np.flatnonzero(~ix.video & self._in_range(start, end))
        if len(wanted):
            # The sound decoder's first frame lacks its predecessor's filter state: begin
            # one sound frame early, so that the first one given is as in a whole decode.
            earlier = np.flatnonzero(~ix.video[: wanted[0]])
            if len(earlier):
                wanted = np.concatenate([earlier[-1:], wanted])
        span = self._span(wanted, sound=True)
        lo, hi = self._bounds(start, end)
        return self._decode(span, video=False, sound=True, lo=lo, hi=hi)

    def frame_at(self, t: int) -> VideoFrame:
        """The picture shown at time `t`: the last one at or before it."""
        self._check_time(t)
        ix = self.index
        before = np.flatnonzero(ix.video & (self.times <= t))
        if not len(before):
            raise L.QelvanoError(L.ERR_SEEK, f"frame_at({t})", "no picture at or before it")
        target = before[-1]
        shown = None
        for frame in self._decode(self._span(np.array([target]), video_only=True), video=True,
                                  sound=False, lo=0, hi=None):
            shown = frame
        if shown is None:
            raise L.QelvanoError(L.ERR_REFUSED, f"frame_at({t})", "no picture decoded up to it")
        return shown

    def snapshot(self, t: int, path, format: str | None = None) -> VideoFrame:
        """Saves the picture shown at time `t` as a BMP or PNG file (by `format`, else by
        the path's extension); returns the frame."""
        frame = self.frame_at(t)
        write_image(path, frame.to_ndarray("rgb24"), format)
        return frame

    def thumbnails(self, n: int) -> list[VideoFrame]:
        """`n` pictures spread over the recording: for each of n equal parts, the key
        picture at or before its start (decoding key pictures only)."""
        if n <= 0:
            return []
        ix = self.index
        keys = np.flatnonzero(ix.key)
        if not len(keys):
            return []
        targets = [self.duration * i // n for i in range(n)]
        chosen = []
        for t in targets:
            at = keys[self.times[keys] <= t]
            chosen.append(int(at[-1]) if len(at) else int(keys[0]))
        distinct = np.unique(chosen)
        # A change of codec or size on the way must reach the decoder too.
        between = np.flatnonzero(ix.embedded[distinct[0]: distinct[-1] + 1]) + distinct[0]
        distinct = np.union1d(distinct, between)
        by_ts = {}
        for frame in self._decode(self._span(distinct, keys_as_given=True), video=True,
                                  sound=False, lo=0, hi=None):
            by_ts.setdefault(frame.time, frame)
        out = [by_ts.get(int(self.times[p])) for p in chosen]
        return [f for f in out if f is not None]

    def export(self, path, start: int | None = None, end: int | None = None,
               overwrite: bool = False) -> list[Path]:
        """Writes the recording (from the key picture at or before `start` to before
        `end`) into MP4, Matroska or MOV by the extension of `path`, with qelvano-export.
        An existing file is replaced only with `overwrite`. Returns the files written
        (more than one where the recording changes its picture size or codec). Raises
        ExportError when the tool fails."""
        self._check_open()
        tool = _export_tool()
        out = Path(path)
        args = [tool, "--quiet", "-y" if overwrite else "-n"]
        if start is not None:
            args += ["--from", _seconds(start)]
        if end is not None:
            args += ["--to", _seconds(end)]
        # Absolute paths: neither can be taken for an option.
        args += [os.path.abspath(self.path), os.path.abspath(out)]
        result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise ExportError(result.returncode,
                              f"qelvano-export failed ({result.returncode}): "
                              f"{result.stderr.strip() or result.stdout.strip()}")
        written = [out]
        k = 2
        while (more := out.with_name(f"{out.stem}-{k}{out.suffix}")).exists():
            written.append(more)
            k += 1
        return written

    # --- lifetime ---------------------------------------------------------------------

    def close(self) -> None:
        m = getattr(self, "_map", None)
        if m is not None and not m.closed:
            m.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self) -> str:
        a = self.audio
        sound = f", {a.codec} {a.rate} Hz" if a else ""
        return (f"<Recording {self.path!r}: {self.video.codec} {self.video.width}x"
                f"{self.video.height}{sound}, {self.duration} ms>")

    # --- inside -----------------------------------------------------------------------

    def _check_open(self) -> None:
        if self._map.closed:
            raise ValueError("the recording is closed")

    def _check_time(self, t: int) -> None:
        if t < 0 or t > self.duration:
            raise L.QelvanoError(L.ERR_SEEK, f"time {t}", f"the duration is {self.duration} ms")

    def _bounds(self, start, end):
        if start is not None:
            self._check_time(start)
        return (start or 0), end

    def _in_range(self, start, end) -> np.ndarray:
        t = self.times
        keep = np.ones(len(t), dtype=bool)
        if start is not None:
            keep &= t >= start
        if end is not None:
            keep &= t < end
        return keep

    def _span(self, wanted: np.ndarray, *, video_only: bool = False, sound: bool = False,
              keys_as_given: bool = False) -> _Span:
        """The frames to push for the frames at positions `wanted`: from the key picture
        at or before the first one, every picture (video_only), every frame (sound), or
        just those given (key pictures: keys_as_given, or keys_only)."""
        ix = self.index
        if not len(wanted):
            return _Span(wanted, self.header.raw)
        first, last = int(wanted[0]), int(wanted[-1])
        keys = np.flatnonzero(ix.key[: first + 1])
        if not len(keys):
            # Before the first key picture nothing can be decoded: begin there.
            keys = np.flatnonzero(ix.key[first: last + 1])[:1] + first
        if keys_as_given or (not sound and not video_only):
            positions = wanted
        elif not len(keys):
            positions = wanted[:0]
        else:
            from_key = np.arange(int(keys[-1]), last + 1)
            positions = from_key[ix.video[from_key]] if video_only else from_key
        return _Span(positions, self._header_before(int(positions[0]) if len(positions) else 0))

    def _header_before(self, position: int) -> bytes:
        """The stream header in force at a frame: the last embedded one up to it, else
        the file's."""
        ix = self.index
        embedded = np.flatnonzero(ix.embedded[: position + 1])
        if not len(embedded):
            return self.header.raw
        at = int(ix.offset[embedded[-1]]) + LONG_HEADER_SIZE
        return bytes(self._map[at: at + EMBEDDED_HEADER_SIZE])

    def _decode(self, span: _Span, *, video: bool, sound: bool, lo: int, hi: int | None):
        self._check_open()
        ix, data = self.index, self._map

        def run():
            # Made at the first next(): an iterator never started holds no port.
            session = DecodeSession(span.header, video=video, sound=sound,
                                    first_timestamp=self._first, wake_at=_session.BATCH)
            take = session.take_picture if video else session.take_sound
            positions = span.positions
            try:
                k, n = 0, len(positions)
                while True:
                    room = session.room() if k < n else 0
                    if room >= _session.BATCH:
                        # The frames of up to `room` pictures in one push. Sound rides
                        # on pictures: a run of sound frames goes in with the next one.
                        first = k
                        while k < n and room:
                            p = int(positions[k])
                            video_frame = bool(ix.video[p])
                            session.note_frame(int(ix.timestamp[p]), video_frame, bool(ix.key[p]))
                            room -= video_frame
                            k += 1
                        chosen = positions[first:k]
                        session.push(b"".join(
                            data[o: o + size] for o, size in zip(ix.offset[chosen].tolist(),
                                                                 ix.size[chosen].tolist())))
                    if k == n:
                        session.end()
                    item = take()
                    if item is None:
                        if not session.drained():
                            # Woken by a group of pictures or the last one pushed; at
                            # the latest, pushes again once the time is up.
                            item = take(POLL_SECONDS)
                            if item is None:
                                continue
                        else:
                            item = take()  # one that came between the take and the check
                            if item is None:
                                return
                    if item.time >= lo and (hi is None or item.time < hi):
                        yield item
            finally:
                session.close()

        return run()


def _seconds(ms: int) -> str:
    return f"{int(ms) // 1000}.{int(ms) % 1000:03d}"


def _export_tool() -> str:
    env = os.environ.get("QELVANO_EXPORT")
    if env:
        return env
    lib_dir = Path(L.library().path).resolve().parent
    for candidate in (lib_dir / "tools" / "export" / "qelvano-export",
                      lib_dir.parent / "bin" / "qelvano-export"):
        if candidate.exists():
            return str(candidate)
    from shutil import which
    found = which("qelvano-export")
    if not found:
        raise ExportError(1, "qelvano-export not found (set QELVANO_EXPORT)")
    return found

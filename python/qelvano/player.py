"""On-screen playback of a recording, for hosts with a toolkit of their own."""

from __future__ import annotations

import ctypes
import os
import stat
import threading
import time
from typing import Callable

from . import _library as L
from .recording import Recording

SLOWEST, FASTEST = -4, 4
# The end of a file whose last picture is never shown (damage at the end): the reading
# has reached it and no picture has come for this long while playing.
END_QUIET_SECONDS = 2.0


class Player:
    """Plays a recording on a file port of its own, paced by its timestamps, into an
    X11 window given by its id (a toolkit's `winId()` / `winfo_id()`), or without a
    window (sound only; the pictures are decoded and dropped).

    `on_end` is called (without arguments, on a thread of this package, never the
    library's) once the last picture has been shown. Times are milliseconds from the
    first picture.
    """

    def __init__(self, path, on_end: Callable[[], None] | None = None):
        self._lib = lib = L.library()
        self.path = os.fspath(path)
        self.on_end = on_end
        with Recording(self.path) as rec:
            video = rec.index.timestamp[rec.index.video]
            self._last_timestamp = int(video[-1]) if len(video) else None
            self.duration = rec.duration
            self.video, self.audio = rec.video, rec.audio
        what = f"Player({self.path!r})"
        # The library opens the file through this descriptor, also again for every seek,
        # so it stays open with the port.
        fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise L.QelvanoError(L.ERR_OPEN, what, "not a regular file")
            port = lib.claim_port(lambda p: lib.OpenFile(p, f"/proc/self/fd/{fd}".encode()))
            if port < 0:
                raise L.QelvanoError(-port, what)
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd
        self.port = port
        self._speed = 0
        self._window = 0
        self._paused = self._stepping = False
        self._closed = False
        self._ended = threading.Event()
        self._shown = 0
        self._last_picture = time.monotonic()
        self._stop_watch = threading.Event()
        self._watcher: threading.Thread | None = None
        self._callback = L.DecodeCallBack(self._on_decoded)
        self._check(lib.SetDecodeCallBack(port, self._callback, 0), "SetDecodeCallBack")
        lib.adopt(self)

    # --- controls ---------------------------------------------------------------------

    def play(self, window_id: int | None = None) -> None:
        """Starts (again from the start after the end) or resumes at normal speed."""
        if self._ended.is_set():
            self._lib.Stop(self.port)
            self._ended.clear()
        self._window = int(window_id or 0)
        self._check(self._lib.Play(self.port, self._window), "Play")
        self._speed = 0
        self._paused = self._stepping = False
        self._last_picture = time.monotonic()
        if self._watcher is None or not self._watcher.is_alive():
            self._stop_watch.clear()
            self._watcher = threading.Thread(target=self._watch, name="qelvano-player-end",
                                             daemon=True)
            self._watcher.start()

    def pause(self) -> None:
        self._check(self._lib.Pause(self.port, 1), "Pause")
        self._paused = True

    def resume(self) -> None:
        """Goes on after pause() or step() at the speed set before."""
        if self._stepping:
            # A step holds outside the pause, which only Play leaves (at normal speed).
            speed = self._speed
            self._check(self._lib.Play(self.port, self._window), "Play")
            self._speed = 0
            self.speed = speed
        else:
            self._check(self._lib.Pause(self.port, 0), "Pause")
        self._paused = self._stepping = False
        self._last_picture = time.monotonic()

    def step(self) -> None:
        """Shows the next picture and holds."""
        self._check(self._lib.OneByOne(self.port), "OneByOne")
        self._paused = self._stepping = True

    @property
    def speed(self) -> int:
        """-4 (slowest) to 4 (fastest), 0 normal; each step halves or doubles."""
        return self._speed

    @speed.setter
    def speed(self, level: int) -> None:
        if not SLOWEST <= level <= FASTEST:
            raise ValueError(f"speed {level} outside {SLOWEST} to {FASTEST}")
        while self._speed < level:
            self._check(self._lib.Fast(self.port), "Fast")
            self._speed += 1
        while self._speed > level:
            self._check(self._lib.Slow(self.port), "Slow")
            self._speed -= 1

    def seek(self, ms: int) -> None:
        """Goes on at the first key picture at or after `ms`."""
        if ms < 0:
            raise L.QelvanoError(L.ERR_SEEK, f"seek({ms})")
        self._check(self._lib.SetPlayedTime(self.port, int(ms)), f"seek({ms})")
        self._ended.clear()
        self._last_picture = time.monotonic()

    @property
    def position(self) -> int:
        """Time of the picture last read for playback."""
        return self._lib.GetPlayedTime(self.port)

    @property
    def pictures_shown(self) -> int:
        return self._shown

    def set_volume(self, volume: int) -> None:
        """0 (silent) to 65535 (full); above 0 also turns the sound on."""
        if not 0 <= volume <= 0xFFFF:
            raise ValueError(f"volume {volume} outside 0 to 65535")
        self._check(self._lib.SetVolume(self.port, volume), "SetVolume")

    def mute(self) -> None:
        self._check(self._lib.StopSound(self.port), "StopSound")

    def unmute(self) -> None:
        self._check(self._lib.PlaySound(self.port), "PlaySound")

    def snapshot(self, path) -> None:
        """Saves the current picture as a BMP file (the library's own)."""
        self._check(self._lib.CapPic(self.port, os.fsencode(os.fspath(path))), "CapPic")

    @property
    def ended(self) -> bool:
        return self._ended.is_set()

    def wait(self, timeout: float | None = None) -> bool:
        """Waits for the end of the file; True when it came."""
        return self._ended.wait(timeout)

    def stop(self) -> None:
        self._check(self._lib.Stop(self.port), "Stop")

    def close(self) -> None:
        """Stops and lets go of the port."""
        if self._closed:
            return
        self._closed = True
        self._stop_watch.set()
        self._lib.Stop(self.port)
        self._lib.release_port(self.port)
        self._lib.retire(self, self._callback)
        os.close(self._fd)
        w = self._watcher
        if w is not None and w is not threading.current_thread():
            w.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- inside -----------------------------------------------------------------------

    def _check(self, code: int, what: str) -> None:
        if self._closed:
            raise ValueError("the player is closed")
        self._lib.check(code, f"QELVANO_{what}" if what.isidentifier() else what)

    def _on_decoded(self, port: int, kind: int, info: int, user: int) -> None:
        # The library's thread: note the picture, nothing that can raise or wait.
        try:
            if kind == L.FRAME_VIDEO:
                self._shown += 1
                self._last_picture = time.monotonic()
                if L.VideoFrameInfo.from_address(info).timestamp == self._last_timestamp:
                    self._ended.set()
        except BaseException:  # noqa: BLE001 - nothing may reach the library
            pass

    def _reading_done(self) -> bool:
        value = ctypes.c_int32()
        self._lib.GetParameter(self.port, L.PARAM_QUEUED_FRAMES, ctypes.byref(value), 0)
        return value.value <= 0 and self.position >= self.duration

    def _watch(self) -> None:
        reported = False
        while not self._stop_watch.wait(0.05):
            if not self._ended.is_set() and not self._paused and \
                    time.monotonic() - self._last_picture > END_QUIET_SECONDS and \
                    self._reading_done():
                self._ended.set()
            if self._ended.is_set() and not reported:
                reported = True
                if self.on_end is not None:
                    self.on_end()
            elif not self._ended.is_set():
                reported = False

"""On-screen playback: paced by the timestamps, its controls, the end of the file."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import threading
import time
import wave

import numpy as np

import qelvano
from conftest import ROOT


def test_plays_to_the_end_at_the_recordings_pace(content):
    ended = threading.Event()
    with qelvano.Player(content / "mpeg4_short_v1.qvr", on_end=ended.set) as player:
        begun = time.monotonic()
        player.play()
        assert ended.wait(15)
        took = time.monotonic() - begun
        assert player.ended and player.pictures_shown == 100
        assert 3.5 < took < 8, took  # 3960 ms of pictures
        # Played again from the start.
        ended.clear()
        player.play()
        player.speed = 3
        assert player.speed == 3
        begun = time.monotonic()
        assert ended.wait(10)
        assert time.monotonic() - begun < 2.5


def test_pause_step_seek_and_resume(content, tmp_path):
    with qelvano.Player(content / "h264_short_v1.qvr") as player:
        player.play()
        time.sleep(0.3)
        player.pause()
        time.sleep(0.2)
        held = player.pictures_shown
        time.sleep(0.3)
        assert player.pictures_shown == held
        player.step()
        time.sleep(0.3)
        assert held + 1 <= player.pictures_shown <= held + 2
        player.snapshot(tmp_path / "step.bmp")
        assert (tmp_path / "step.bmp").read_bytes()[:2] == b"BM"
        # Counted from before the seek: while paused it shows its first picture (3000)
        # on the decoder's thread, before or after seek() has returned.
        shown = player.pictures_shown
        player.seek(3000)
        player.resume()
        assert player.wait(5)
        assert player.pictures_shown - shown == 25  # 3000 to 3960 ms


def test_sound_is_played_and_muted(content, tmp_path):
    """In a process of its own with the virtual sound device, which writes what it
    plays: loud while sound is on, silent while muted."""
    wav = tmp_path / "played.wav"
    script = textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(ROOT / "python")!r})
        import qelvano
        with qelvano.Player({str(content / "mpeg4_long_v1_mp2_32k_12s.qvr")!r}) as player:
            player.play()
            player.set_volume(65535)
            time.sleep(1.5)
            player.mute()
            time.sleep(1.5)
    """)
    env = dict(os.environ, QELVANO_AUDIO=f"virtual:{wav}")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with wave.open(str(wav)) as w:
        assert (w.getframerate(), w.getnchannels()) == (32000, 2)
        pcm = np.frombuffer(w.readframes(w.getnframes()), np.int16).reshape(-1, 2)
    rate = 32000
    loud = np.abs(pcm[int(0.5 * rate):int(1.2 * rate)]).mean()
    quiet = np.abs(pcm[int(2.2 * rate):int(2.8 * rate)]).mean()
    assert loud > 1000 and quiet < 10, (loud, quiet)

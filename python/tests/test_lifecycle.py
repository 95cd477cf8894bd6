"""Dropping iterators and closing: no thread, port or callback left behind, never a
hang, also at interpreter exit."""

from __future__ import annotations

import gc
import random
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import qelvano
from qelvano import _library as L
from qelvano import _session
from conftest import ROOT, library_threads, wait_for


def test_dropping_an_iterator_mid_file_leaves_no_thread(content):
    L.library()
    threads = library_threads()
    with qelvano.open(content / "mpeg4_long_v1_mp2_32k_12s.qvr") as rec:
        for _ in range(5):
            it = rec.frames()
            for n, _frame in enumerate(it):
                if n == 30:
                    break
            assert library_threads() > threads  # the port's engine is still there
            del it, _frame
            assert wait_for(lambda: library_threads() == threads)
            assert not L.library()._used
        sound = rec.sound()
        next(sound)
        sound.close()
        assert library_threads() == threads
        never_started = rec.frames()
        assert not L.library()._used
        del never_started


def test_frames_kept_after_the_iterator_is_gone(content):
    with qelvano.open(content / "h264_short_v1.qvr") as rec:
        kept = []
        for f in rec.frames():
            kept.append(f)
            if len(kept) == 3:
                break
        gc.collect()
        again = [f.to_ndarray("gray").copy() for f in rec.frames(0, 120)]
        assert all((k.to_ndarray("gray") == a).all() for k, a in zip(kept, again))


def test_exit_with_open_iterators_and_players(content):
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(ROOT / "python")!r})
        import qelvano
        rec = qelvano.open({str(content / "mpeg4_d1_short_v1.qvr")!r})
        it = rec.frames()
        next(it)
        stream = qelvano.Stream(open(rec.path, "rb").read(60))
        stream.push(open(rec.path, "rb").read()[60:200000])
        player = qelvano.Player(rec.path)
        player.play()
        print("leaving")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "leaving" and "Exception" not in done.stderr


@pytest.mark.parametrize("wake_at", [1, 4])
def test_the_handoff_loses_no_item_and_no_wake_up(wake_at):
    """Items put by another thread at an uneven pace, the last one marked: the reader
    gets every one in order, and no wait of its own runs out (a lost wake-up would
    leave it waiting out its whole timeout; an early return is allowed)."""
    handoff = _session._Handoff(wake_at)
    count = 2999  # not a multiple of 4: the last ones wake the reader by the mark

    def produce():
        # Mostly slower than the reader, so that it waits for most of the items.
        rng = random.Random(24)
        for i in range(count):
            if rng.random() < 0.5:
                time.sleep(rng.random() / 5000)
            handoff.put(i, last=i == count - 1)

    producer = threading.Thread(target=produce)
    producer.start()
    got, longest = [], 0.0
    while len(got) < count and longest < 5:
        began = time.monotonic()
        item = handoff.get(timeout=5)
        longest = max(longest, time.monotonic() - began)
        if item is not None:
            got.append(item)
    producer.join()
    assert got == list(range(count)) and longest < 5

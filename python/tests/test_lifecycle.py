"""Dropping iterators and closing: no thread, port or callback left behind, never a
hang, also at interpreter exit."""

from __future__ import annotations

import gc
import subprocess
import sys
import textwrap

import qelvano
from qelvano import _library as L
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

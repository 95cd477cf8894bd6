"""Errors: the library's result codes as QelvanoError, and failures inside the decode
callback carried to the reading thread."""

from __future__ import annotations

import os

import pytest

import qelvano
from qelvano import _session


@pytest.fixture
def bad_files(tmp_path, content):
    good = (content / "mpeg4_short_v1.qvr").read_bytes()
    files = {
        "missing": tmp_path / "missing.qvr",
        "directory": tmp_path,
        "short": tmp_path / "short.qvr",
        "magic": tmp_path / "magic.qvr",
        "version": tmp_path / "version.qvr",
        "noframes": tmp_path / "noframes.qvr",
    }
    files["short"].write_bytes(good[:4000])
    files["magic"].write_bytes(b"X" + good[1:])
    files["version"].write_bytes(good[:16] + (7).to_bytes(4, "little") + good[20:])
    files["noframes"].write_bytes(good[:60] + bytes(8000))
    fifo = tmp_path / "fifo.qvr"
    os.mkfifo(fifo)
    files["fifo"] = fifo
    return files


@pytest.mark.parametrize("kind, code", [
    ("missing", qelvano.ERR_OPEN), ("directory", qelvano.ERR_OPEN), ("fifo", qelvano.ERR_OPEN),
    ("short", qelvano.ERR_SIZE), ("magic", qelvano.ERR_HEADER), ("noframes", qelvano.ERR_HEADER),
    ("version", qelvano.ERR_VERSION),
])
def test_open_raises_the_librarys_code(bad_files, kind, code):
    with pytest.raises(qelvano.QelvanoError) as e:
        qelvano.open(bad_files[kind])
    assert e.value.code == code
    assert f"result {code} (" in str(e.value) and str(bad_files[kind]) in str(e.value)
    with pytest.raises(qelvano.QelvanoError) as e:
        qelvano.Player(bad_files[kind])
    assert e.value.code == code


def test_a_path_longer_than_the_library_takes(tmp_path, content):
    deep = tmp_path
    while len(str(deep)) < 300:
        deep = deep / ("d" * 50)
    deep.mkdir(parents=True)
    path = deep / "long.qvr"
    path.write_bytes((content / "h264_short_v1.qvr").read_bytes())
    with qelvano.open(path) as rec:
        assert len(list(rec.frames(keys_only=True))) == 4


def test_times_outside_the_recording(content, tmp_path):
    with qelvano.open(content / "h264_short_v1.qvr") as rec:
        for call in (lambda: list(rec.frames(start=5000)), lambda: rec.frame_at(-5),
                     lambda: rec.snapshot(9999, tmp_path / "x.png")):
            with pytest.raises(qelvano.QelvanoError) as e:
                call()
            assert e.value.code == qelvano.ERR_SEEK
        with pytest.raises(ValueError):
            rec.snapshot(0, tmp_path / "x.jpg")
        assert not (tmp_path / "x.jpg").exists()
    with pytest.raises(ValueError):
        list(rec.frames())  # closed


def test_a_failure_in_the_callback_reaches_the_reader(content, monkeypatch):
    """The callback copies each picture on the library's thread; what fails there is
    raised by the iterator, and the port is closed behind it."""
    calls = []

    class Failing(qelvano.VideoFrame):
        __slots__ = ()

        def __init__(self, *args):
            calls.append(args[0])
            if len(calls) == 5:
                raise MemoryError("no room for picture 5")
            super().__init__(*args)

    monkeypatch.setattr(_session, "VideoFrame", Failing)
    from qelvano import _library as L
    with qelvano.open(content / "mpeg4_short_v1.qvr") as rec:
        with pytest.raises(MemoryError, match="picture 5"):
            for _ in rec.frames():
                pass
    assert not L.library()._used


def test_player_controls_without_sound(content):
    with qelvano.Player(content / "h264_short_v1.qvr") as player:
        with pytest.raises(qelvano.QelvanoError) as e:
            player.pause()  # not playing yet
        assert e.value.code == qelvano.ERR_NOT_PLAYING
        player.play()
        with pytest.raises(qelvano.QelvanoError) as e:
            player.set_volume(1000)
        assert e.value.code == qelvano.ERR_NOT_PLAYING
        with pytest.raises(qelvano.QelvanoError) as e:
            player.seek(5000)
        assert e.value.code == qelvano.ERR_SEEK
        with pytest.raises(ValueError):
            player.speed = 5

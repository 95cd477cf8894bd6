"""Live streams: bytes pushed in pieces of any size give the pictures and sound of the
file they came from."""

from __future__ import annotations

import random
import threading

import numpy as np
import pytest

import qelvano
from conftest import planes_of, wait_for


def file_frames(path):
    with qelvano.open(path) as rec:
        return [(f.timestamp, f.key, planes_of(f)) for f in rec.frames()], \
            [(c.timestamp, c.to_ndarray().tobytes()) for c in rec.sound()]


@pytest.mark.parametrize("name, seed, largest", [
    ("mpeg4_long_v1_mp2_32k_12s", 1, 1),       # byte by byte for the first part
    ("mpeg4_long_v1_mp2_32k_12s", 2, 5000),
    ("h264_long_v2_embedded_12s", 3, 70000),
    ("codec_change_long_v1", 4, 3000),
    ("h264_short_v1_midgop", 5, 20000),        # begins mid-GOP: pictures from the first key
])
def test_random_pieces_give_the_files_frames(content, name, seed, largest):
    path = content / f"{name}.qvr"
    pictures, sounds = file_frames(path)
    data = path.read_bytes()
    header = qelvano.parse_stream_header(data)
    rng = random.Random(seed)
    with qelvano.Stream(header, sound=True, backlog=None) as stream:
        at = header.size
        while at < len(data):
            n = rng.randint(1, largest) if at < 20000 or largest > 1 else rng.randint(1, 4000)
            stream.push(data[at:at + n])
            at += n
        stream.end()
        got = [(f.timestamp, f.key, planes_of(f)) for f in stream.frames()]
        heard = [(c.timestamp, c.to_ndarray().tobytes()) for c in stream.sound()]
    assert [g[:2] for g in got] == [p[:2] for p in pictures]
    assert got == pictures
    assert heard == sounds


def test_a_reader_on_another_thread_with_block(content):
    """push() from a socket-like thread waits for a slow reader: nothing is dropped."""
    path = content / "mpeg4_long_v1_mp2_32k_12s.qvr"
    data = path.read_bytes()
    stream = qelvano.Stream(data[:60], backlog=4, block=True)

    def pump():
        for at in range(60, len(data), 1500):
            stream.push(data[at:at + 1500])
        stream.end()

    feeder = threading.Thread(target=pump)
    feeder.start()
    times = []
    for f in stream.frames():
        times.append(f.time)
        threading.Event().wait(0.001)
    feeder.join()
    stream.close()
    assert times == list(range(0, 12000, 40)) and stream.dropped == 0


def test_a_reader_behind_loses_the_oldest_pictures(content):
    data = (content / "mpeg4_short_v1.qvr").read_bytes()
    with qelvano.Stream(data[:60], backlog=10) as stream:
        stream.push(data[60:])
        stream.end()
        assert wait_for(lambda: stream.decoded == 100)
        assert [f.time for f in stream.frames()] == list(range(3600, 4000, 40))
        assert stream.dropped == 90


def test_the_default_header(content):
    with qelvano.Stream() as stream:
        assert stream.header is None
        stream.push(b"\x00" * 100)
        stream.end()
        assert list(stream.frames(timeout=0.2)) == []


@pytest.mark.parametrize("header, code", [
    (b"x" * 59, qelvano.ERR_SIZE),
    (b"NOTARECORDING\0" + bytes(46), qelvano.ERR_HEADER),
    (b"KESTRAVONIDEX\0\0\0" + (3).to_bytes(4, "little") + bytes(40), qelvano.ERR_VERSION),
])
def test_bad_headers_raise_the_librarys_code(header, code):
    with pytest.raises(qelvano.QelvanoError) as e:
        qelvano.Stream(header)
    assert e.value.code == code


def test_push_after_end(content):
    data = (content / "mpeg4_short_v1.qvr").read_bytes()
    with qelvano.Stream(data[:60]) as stream:
        stream.end()
        with pytest.raises(ValueError):
            stream.push(data[60:100])
    assert np.frombuffer(data[:14], np.uint8).size == 14

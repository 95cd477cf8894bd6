"""Recordings: what they hold, their pictures against the library's own file player and
against ffmpeg, and the times that seeking and keys_only give."""

from __future__ import annotations

import time
import tracemalloc

import numpy as np
import pytest

import qelvano
from conftest import FilePortPictures, ffmpeg_yuv, frame_list, planes_of, psnr, wait_for

INTACT = ["mpeg4_short_v1", "mpeg4_long_v2_mp2_24k", "h264_short_v1", "h264_short_v1_midgop",
          "h264_short_v1_wrapped_12s", "mpeg4_size_change_long_v1", "codec_change_long_v1",
          "h264_interlaced_short_v1", "mpeg4_d1_short_v1"]


def picture_times(rows, first):
    return [(r["timestamp"] - first) & 0xFFFFFFFF for r in rows if r["video"] > 0]


@pytest.mark.parametrize("name", INTACT)
def test_frames_equal_the_file_players_callback_pictures(content, name):
    path = content / f"{name}.qvr"
    with qelvano.open(path) as rec:
        frames = list(rec.frames())
        reference = FilePortPictures(path, expected=len(frames)).pictures
        assert len(frames) == len(reference) > 0
        for f, (ts, w, h, planes) in zip(frames, reference):
            assert (f.timestamp, f.width, f.height) == (ts, w, h)
            assert planes_of(f) == planes, f"picture at {ts}"


@pytest.mark.parametrize("name, es, exact", [
    ("h264_short_v1", "h264_4s.h264", True),
    ("h264_short_v2_12s", "h264_12s_aud.h264", True),
    ("mpeg4_short_v1", "mpeg4_4s.m4v", False),
    ("mpeg4_d1_short_v1", "mpeg4_d1_4s.m4v", False),
])
def test_frames_match_ffmpegs_decode_of_the_elementary_stream(content, name, es, exact):
    with qelvano.open(content / f"{name}.qvr") as rec:
        frames = [f.to_ndarray("yuv420p", copy=True).tobytes() for f in rec.frames()]
        w, h = rec.video.width, rec.video.height
    reference = ffmpeg_yuv(content / "es" / es, w, h)
    assert len(frames) == len(reference)
    for i, (ours, theirs) in enumerate(zip(frames, reference)):
        if exact:  # the same H.264 decoder
            assert ours == theirs, f"picture {i}"
        else:  # XviD against ffmpeg's MPEG-4 decoder: IDCTs differ in rounding
            assert psnr(ours, theirs) >= 40.0, f"picture {i}"


@pytest.mark.parametrize("name", INTACT + ["mpeg4_long_v1_mp2_32k_12s"])
def test_what_a_recording_holds(content, name):
    rows = frame_list(content / f"{name}.qvr")
    first = next(r["timestamp"] for r in rows if r["video"] > 0)
    times = picture_times(rows, first)
    with qelvano.open(content / f"{name}.qvr") as rec:
        assert rec.first_timestamp == first
        assert rec.duration == times[-1]
        assert rec.key_frames == [(r["timestamp"] - first) & 0xFFFFFFFF for r in rows if r["key"]]
        assert rec.video.width > 0 and rec.video.codec in ("mpeg4", "h264")
        assert (rec.audio is not None) == any(r["audio"] > 0 for r in rows)


@pytest.mark.parametrize("name, start, end", [
    ("h264_short_v2_12s", 5000, 6000),      # a key picture to a key picture
    ("h264_short_v2_12s", 5520, 5600),      # mid-GOP: decoded from the key at 5000
    ("mpeg4_long_v1_mp2_32k_12s", 11900, None),
    ("h264_short_v1_wrapped_12s", 5990, 6090),  # across the wrap of the 32-bit clock
    ("h264_short_v1_midgop", None, 700),    # pictures before the first key are not decodable
    ("codec_change_long_v1", 4040, 4100),   # after the change: H.264 from the embedded header
    ("mpeg4_size_change_long_v1", 3960, 4080),
])
def test_frames_between_start_and_end(content, name, start, end):
    with qelvano.open(content / f"{name}.qvr") as rec:
        times = [t for t in picture_times(frame_list(content / f"{name}.qvr"), rec.first_timestamp)
                 if (start is None or t >= start) and (end is None or t < end)]
        if start is None:  # from the first key picture on
            times = [t for t in times if t >= rec.key_frames[0]]
        got = list(rec.frames(start, end))
        assert [f.time for f in got] == times
        # The same pictures as a decode of the whole file gives.
        whole = {f.time: planes_of(f) for f in rec.frames()}
        assert all(planes_of(f) == whole[f.time] for f in got)


@pytest.mark.parametrize("name", ["h264_short_v2_12s", "codec_change_long_v1",
                                  "mpeg4_size_change_long_v1", "h264_short_v1_midgop"])
def test_keys_only_gives_the_key_pictures_decoded_alone(content, name):
    with qelvano.open(content / f"{name}.qvr") as rec:
        keys = list(rec.frames(keys_only=True))
        assert [f.time for f in keys] == rec.key_frames
        assert all(f.key for f in keys)
        whole = {f.time: f for f in rec.frames()}
        for f in keys:
            assert whole[f.time].key and planes_of(whole[f.time]) == planes_of(f)
        assert sum(f.key for f in whole.values()) == len(keys)
        assert [f.time for f in rec.frames(2000, 4000, keys_only=True)] == \
            [t for t in rec.key_frames if 2000 <= t < 4000]


@pytest.mark.parametrize("t, shown", [(0, 0), (39, 0), (40, 40), (2345, 2320), (3960, 3960)])
def test_frame_at_is_the_last_picture_at_or_before(content, t, shown):
    with qelvano.open(content / "h264_short_v1.qvr") as rec:
        frame = rec.frame_at(t)
        assert frame.time == shown
        reference = next(f for f in rec.frames(shown) if f.time == shown)
        assert planes_of(frame) == planes_of(reference)


def test_frame_at_outside_the_recording(content):
    with qelvano.open(content / "h264_short_v1_midgop.qvr") as rec:
        for t in (-1, rec.duration + 1):
            with pytest.raises(qelvano.QelvanoError) as e:
                rec.frame_at(t)
            assert e.value.code == qelvano.ERR_SEEK
        # Before the first key picture: nothing to decode from.
        with pytest.raises(qelvano.QelvanoError) as e:
            rec.frame_at(100)
        assert e.value.code == qelvano.ERR_REFUSED
        assert rec.frame_at(600).time == 600


def test_thumbnails_are_key_pictures_spread_over_the_recording(content):
    with qelvano.open(content / "mpeg4_size_change_long_v1.qvr") as rec:
        thumbs = rec.thumbnails(4)
        assert [f.time for f in thumbs] == [0, 1000, 3000, 5000]
        assert [f.width for f in thumbs] == [320, 320, 320, 704]
        assert rec.thumbnails(0) == []


def test_sound_chunks(content):
    rows = frame_list(content / "mpeg4_long_v1_mp2_32k_12s.qvr")
    sound_times = [r["timestamp"] for r in rows if r["audio"] > 0]
    with qelvano.open(content / "mpeg4_long_v1_mp2_32k_12s.qvr") as rec:
        assert rec.audio == qelvano.AudioInfo("mp2", 32000, 2)
        chunks = list(rec.sound())
        assert [c.time for c in chunks] == sound_times
        pcm = np.concatenate([c.to_ndarray() for c in chunks])
        assert pcm.dtype == np.int16 and pcm.shape == (len(chunks) * 1152, 2)
        # The 1 kHz sine: one cycle every 32 samples, well above silence.
        spectrum = np.abs(np.fft.rfft(pcm[32000:64000, 0].astype(np.float64)))
        assert np.argmax(spectrum) == 1000
        part = list(rec.sound(5000, 6000))
        assert [c.time for c in part] == [t for t in sound_times if 5000 <= t < 6000]
        assert all(np.array_equal(c.to_ndarray(), chunks[sound_times.index(c.time)].to_ndarray())
                   for c in part)
    with qelvano.open(content / "h264_short_v1.qvr") as rec:
        assert rec.audio is None and list(rec.sound()) == []


def test_damaged_recordings_give_what_decodes(content):
    for name in ("mpeg4_short_v1_damaged", "h264_long_v1_damaged"):
        with qelvano.open(content / f"{name}.qvr") as rec:
            frames = list(rec.frames())
            times = [f.time for f in frames]
            assert times == sorted(times) and len(times) > 50
            assert rec.key_frames == [0, 1000, 2000, 3000]


def test_array_formats_and_views(content):
    with qelvano.open(content / "mpeg4_d1_short_v1.qvr") as rec:
        frame = rec.frame_at(1000)
    y, u, v = frame.planes
    assert y.shape == (576, 704) and u.shape == v.shape == (288, 352)
    i420 = frame.to_ndarray()
    assert i420.shape == (864, 704) and np.shares_memory(i420, y)
    assert np.array_equal(i420[:576], y) and np.array_equal(i420[576:].ravel()[: u.size], u.ravel())
    assert not np.shares_memory(frame.to_ndarray(copy=True), y)
    gray = frame.to_ndarray("gray")
    assert np.shares_memory(gray, y) and gray.shape == (576, 704)
    rgb = frame.to_ndarray("rgb24")
    assert rgb.shape == (576, 704, 3) and rgb.dtype == np.uint8
    with pytest.raises(ValueError):
        frame.to_ndarray("bgr48")


def test_a_view_kept_is_never_overwritten(content):
    with qelvano.open(content / "mpeg4_short_v1.qvr") as rec:
        kept, before = [], []
        for f in rec.frames():
            if f.time % 1000 == 0:
                view = f.to_ndarray("gray")
                kept.append(view)
                before.append(view.copy())
        assert len(kept) == 4
        assert all(np.array_equal(a, b) for a, b in zip(kept, before))


def test_rgb24_is_the_librarys_snapshot_conversion(content, tmp_path):
    """The last picture against the library's own BMP of it (CapPic): XviD's SIMD form
    of the conversion rounds its coefficients to 6 bits, ours keeps 13."""
    from qelvano import _library as L
    from qelvano._session import END_MARK, DecodeSession
    with qelvano.open(content / "mpeg4_d1_short_v1.qvr") as rec:
        ours = qelvano.encode_bmp(rec.frame_at(rec.duration).to_ndarray("rgb24"))
        header_size = rec.header.size
        raw = rec.header.raw
    # The library's capture of the same picture: the whole file (100 pictures, within
    # the port's reserve) pushed at once, captured once its last picture is shown.
    session = DecodeSession(raw, video=False, reserve=500)
    try:
        # Ended by a frame header alone, so that the last picture stays the one captured.
        session.push((content / "mpeg4_d1_short_v1.qvr").read_bytes()[header_size:] + END_MARK)
        assert wait_for(lambda: session.picture_count == 100, 30)
        bmp = tmp_path / "cap.bmp"
        assert L.library().CapPic(session.port, str(bmp).encode()) == 0
    finally:
        session.close()
    theirs = bmp.read_bytes()
    assert ours[:54] == theirs[:54]
    a = np.frombuffer(ours[54:], np.uint8).astype(int)
    b = np.frombuffer(theirs[54:], np.uint8).astype(int)
    assert np.abs(a - b).max() <= 2 and np.abs(a - b).mean() < 0.5


@pytest.mark.parametrize("pause", [0, 0.004])
def test_iterating_holds_a_few_frames(content, pause):
    """A D1 picture is 608 KB: iterating the file must not hold more than a few, also
    with a reader slower than the decoder."""
    with qelvano.open(content / "mpeg4_d1_short_v1.qvr") as rec:
        tracemalloc.start()
        try:
            count = 0
            for _ in rec.frames():
                count += 1
                time.sleep(pause)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    assert count == 100
    assert peak < 12 * 704 * 576 * 3 // 2, peak


def test_a_second_pass_decodes_into_the_first_ones_buffers(content):
    """Fresh memory costs a page fault per 4 KB at its first touch: the pictures of a
    new iterator go into buffers of the last one that nothing refers to any more."""
    with qelvano.open(content / "h264_short_v1.qvr") as rec:
        first = {f._buf.ctypes.data for f in rec.frames()}
        second = [f._buf.ctypes.data for f in rec.frames(0, 400)]
    assert second[0] in first

"""Files written: snapshots (read back by ffmpeg) and exports (read back by ffprobe)."""

from __future__ import annotations

import json
import subprocess
import zlib

import numpy as np
import pytest

import qelvano


def ffmpeg_rgb(path, width, height) -> np.ndarray:
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(out, np.uint8).reshape(height, width, 3)


@pytest.mark.parametrize("name, suffix", [("mpeg4_d1_short_v1", "png"), ("mpeg4_d1_short_v1", "bmp"),
                                          ("h264_short_v1", "png"), ("h264_short_v1", "bmp")])
def test_snapshots_read_back_by_ffmpeg(content, tmp_path, name, suffix):
    out = tmp_path / f"snap.{suffix}"
    with qelvano.open(content / f"{name}.qvr") as rec:
        frame = rec.snapshot(1234, out)
    assert frame.time == 1200
    assert np.array_equal(ffmpeg_rgb(out, frame.width, frame.height), frame.to_ndarray("rgb24"))
    assert [p.name for p in tmp_path.iterdir()] == [out.name]  # nothing left beside it


@pytest.mark.parametrize("shape", [(3, 5, 3), (7, 1), (1, 1, 3)])
def test_png_layout(shape):
    image = np.random.default_rng(1).integers(0, 256, shape, dtype=np.uint8)
    png = qelvano.encode_png(image)
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    while at < len(png):
        n = int.from_bytes(png[at:at + 4], "big")
        kind, data = png[at + 4:at + 8], png[at + 8:at + 8 + n]
        assert int.from_bytes(png[at + 8 + n:at + 12 + n], "big") == zlib.crc32(kind + data)
        chunks[kind] = data
        at += 12 + n
    raw = np.frombuffer(zlib.decompress(chunks[b"IDAT"]), np.uint8).reshape(shape[0], -1)
    assert (raw[:, 0] == 0).all()
    assert np.array_equal(raw[:, 1:].reshape(image.shape), image)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-count_packets", "-of", "json",
                          str(path)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"]


def test_export_whole_and_part(content, tmp_path):
    with qelvano.open(content / "mpeg4_long_v1_mp2_32k_12s.qvr") as rec:
        whole = rec.export(tmp_path / "all.mkv")
        part = rec.export(tmp_path / "part.mp4", start=2500, end=5000)
    assert whole == [tmp_path / "all.mkv"] and part == [tmp_path / "part.mp4"]
    streams = {s["codec_type"]: s for s in ffprobe(whole[0])}
    assert streams["video"]["codec_name"] == "mpeg4" and int(streams["video"]["nb_read_packets"]) == 300
    assert streams["audio"]["codec_name"] == "mp2"
    video = next(s for s in ffprobe(part[0]) if s["codec_type"] == "video")
    assert int(video["nb_read_packets"]) == 75  # from the key at 2000 to before 5000


def test_export_of_a_size_change_writes_two_files(content, tmp_path):
    with qelvano.open(content / "mpeg4_size_change_long_v1.qvr") as rec:
        written = rec.export(tmp_path / "out.mkv")
    assert written == [tmp_path / "out.mkv", tmp_path / "out-2.mkv"]
    assert [ffprobe(p)[0]["width"] for p in written] == [320, 704]


def test_export_failure(content, tmp_path):
    with qelvano.open(content / "h264_short_v1.qvr") as rec:
        with pytest.raises(qelvano.ExportError) as e:
            rec.export(tmp_path / "no" / "such" / "dir.mp4")
        assert e.value.returncode == 4
        with pytest.raises(qelvano.ExportError) as e:
            rec.export(tmp_path / "out.avi")
        assert e.value.returncode == 2 and ".mkv" in str(e.value)
        # An existing output stays unless it is to be replaced.
        rec.export(tmp_path / "once.mkv")
        with pytest.raises(qelvano.ExportError) as e:
            rec.export(tmp_path / "once.mkv")
        assert e.value.returncode == 4
        assert rec.export(tmp_path / "once.mkv", overwrite=True) == [tmp_path / "once.mkv"]

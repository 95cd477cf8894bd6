"""The scripts of examples/python, run as a user runs them."""

from __future__ import annotations

import os
import re
import socket
import subprocess
import sys
import threading

import pytest

from conftest import ROOT

EXAMPLES = ROOT / "examples" / "python"


def run(script, *args, timeout=120):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)], env=env,
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_count_key_frames(content, tmp_path):
    for name in ("h264_short_v1", "mpeg4_long_v1_mp2_32k_12s"):
        (tmp_path / f"{name}.qvr").write_bytes((content / f"{name}.qvr").read_bytes())
    (tmp_path / "broken.qvr").write_bytes(b"not a recording" * 400)
    out = run("count_key_frames.py", tmp_path).splitlines()
    assert out[0].startswith("broken.qvr: not readable (") and "result 3" in out[0]
    assert out[1:] == ["h264_short_v1.qvr: 4 key frames in 4.0 s",
                       "mpeg4_long_v1_mp2_32k_12s.qvr: 12 key frames in 12.0 s"]


def test_picture_every_minute(content, tmp_path):
    out = run("picture_every_minute.py", content / "h264_short_v2_12s.qvr", tmp_path, 5)
    assert len(out.splitlines()) == 3
    pngs = sorted(p.name for p in tmp_path.iterdir())
    assert pngs == ["at_000000s.png", "at_000005s.png", "at_000010s.png"]
    assert all((tmp_path / p).read_bytes()[:4] == b"\x89PNG" for p in pngs)


@pytest.fixture
def loud_in_the_third_second(content, tmp_path, tools):
    """Sine at a tenth of full level, at full level from 2 s to 3 s."""
    mp2 = tmp_path / "tone.mp2"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=16000:duration=4", "-af",
                    "volume='if(between(t,2,3),1,0.1)':eval=frame", "-c:a", "mp2", "-b:a", "32k",
                    str(mp2)], check=True)
    out = tmp_path / "loud.qvr"
    subprocess.run([str(tools / "mux" / "qelvano-mux"), "-v", str(content / "es" / "mpeg4_4s.m4v"),
                    "-a", str(mp2), "-o", str(out)], check=True, capture_output=True)
    return out


def test_loudest_second(loud_in_the_third_second):
    out = run("loudest_second.py", loud_in_the_third_second)
    assert out.startswith("loudest second: 2 s to 3 s, RMS -")


def test_live_socket(content):
    data = (content / "h264_long_v2_embedded_12s.qvr").read_bytes()
    server = socket.create_server(("127.0.0.1", 0))

    def serve():
        conn, _ = server.accept()
        with conn:
            for at in range(0, len(data), 1400):  # in network-sized pieces
                conn.sendall(data[at:at + 1400])

    threading.Thread(target=serve, daemon=True).start()
    out = run("live_socket.py", "127.0.0.1", server.getsockname()[1], 30).splitlines()
    server.close()
    assert [line.split(",")[0] for line in out[:-1]] == \
        [f"key picture at {s}.00 s" for s in range(12)]
    assert re.fullmatch(r"300 pictures, the last of mean brightness [\d.]+", out[-1])


def test_export_last_ten_minutes(content, tmp_path):
    out = run("export_last_ten_minutes.py", content / "mpeg4_long_v1_mp2_32k_12s.qvr",
              tmp_path / "last.mp4")
    assert out.strip() == f"wrote {tmp_path / 'last.mp4'} (from 0.0 s)"
    assert (tmp_path / "last.mp4").stat().st_size > 100_000

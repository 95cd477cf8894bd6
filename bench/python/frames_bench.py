"""Pictures per second of Recording.frames() into numpy, against the library's bare
decode path and against PyAV, on the same streams, in one process.

Sides, run in turn round after round (so that the machine's other load falls on all
alike), each over the whole recording:

- bare: a stream port at depth 0 without a window, the recording's pictures pushed at
  once, a decode callback that only counts: what the library's decoder gives a Python
  host that does nothing with the pictures;
- frames yuv420p / rgb24: Recording.frames() and to_ndarray() of every picture;
- pyav yuv420p / rgb24: PyAV (one decoder thread, as the library's) on the elementary
  stream the recording was made from, frame.to_ndarray().

Before timing, the outputs are checked: every side gives the same pictures (H.264:
equal to the byte; MPEG-4: XviD against ffmpeg's decoder, PSNR of at least 40 dB).
Reports median pictures per second, the spread (lowest to highest) and CPU time per
picture of all threads (process time); then, from untimed rounds, the decoder thread's
own CPU time per picture and how often it blocked, bare and under frames() (what
frames() adds to the decoder's path shows there, whatever the machine's other load).

usage: frames_bench.py [--build build] [--rounds 15]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

os.environ.setdefault("QELVANO_VIDEO", "virtual")
os.environ.setdefault("QELVANO_AUDIO", "none")
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import qelvano  # noqa: E402
from qelvano import _library as L  # noqa: E402
from qelvano import _session  # noqa: E402
from qelvano._session import END_MARK  # noqa: E402

try:
    import av  # noqa: E402
except ImportError:  # PyAV is optional: python3-av
    av = None


def bare(rec: qelvano.Recording, probe=None) -> int:
    lib = L.library()
    ix = rec.index
    pictures = int(ix.video.sum())
    data = open(rec.path, "rb").read()
    payload = b"".join(data[o:o + s] for o, s, v in zip(ix.offset, ix.size, ix.video) if v)
    count = [0]
    done = threading.Event()

    def on_decoded(port, kind, info, user):
        if probe is not None:
            probe()
        count[0] += 1
        if count[0] == pictures:
            done.set()

    callback = L.DecodeCallBack(on_decoded)
    port = lib.claim_port(lambda p: lib.OpenStream(p, rec.header.raw, rec.header.size))
    assert port >= 0
    try:
        lib.SetParameter(port, L.PARAM_BUFFER_DEPTH, 0, 0)
        lib.SetParameter(port, L.PARAM_QUEUE_RESERVE, 500, 0)  # every picture at once
        lib.SetDecodeCallBack(port, callback, 0)
        lib.check(lib.Play(port, 0), "Play")
        lib.check(lib.InputData(port, payload + END_MARK, len(payload) + len(END_MARK)), "InputData")
        if not done.wait(60):
            raise RuntimeError(f"bare: {count[0]} of {pictures} pictures")
    finally:
        lib.Stop(port)
        lib.release_port(port)
    return count[0]


def ours(rec: qelvano.Recording, fmt: str) -> int:
    n = 0
    for frame in rec.frames():
        frame.to_ndarray(fmt)
        n += 1
    return n


def pyav(es: Path, fmt: str) -> int:
    n = 0
    with av.open(str(es)) as container:
        stream = container.streams.video[0]
        stream.codec_context.thread_count = 1
        for frame in container.decode(stream):
            frame.to_ndarray(format=fmt)
            n += 1
    return n


def check_same_output(rec: qelvano.Recording, es: Path, exact: bool) -> str:
    mine = [f.to_ndarray("yuv420p", copy=True) for f in rec.frames()]
    assert bare(rec) == len(mine), "bare decode gave another number of pictures"
    if av is None:
        return "PyAV not installed"
    with av.open(str(es)) as c:
        theirs = [f.to_ndarray(format="yuv420p") for f in c.decode(c.streams.video[0])]
    assert len(theirs) == len(mine), (len(theirs), len(mine))
    worst = float("inf")
    for a, b in zip(mine, theirs):
        mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
        worst = min(worst, float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse))
    if exact:
        assert worst == float("inf"), "H.264 pictures differ from PyAV's"
    else:
        assert worst >= 40, worst
    return "equal" if worst == float("inf") else f"PSNR >= {worst:.1f} dB"


class DecoderThreadProbe:
    """Called at the start of every decode callback: the decoder thread's CPU time and
    its voluntary context switches (times it blocked) from the second picture to the
    last, per picture. Run outside the timed rounds (the probe costs a few us)."""

    def __init__(self):
        self.calls = 0
        self.first = self.last = None

    def __call__(self):
        self.calls += 1
        tid = threading.get_native_id()
        with open(f"/proc/self/task/{tid}/status") as f:
            blocked = next(int(line.split()[1]) for line in f
                           if line.startswith("voluntary_ctxt_switches"))
        now = (time.clock_gettime(time.CLOCK_THREAD_CPUTIME_ID), blocked)
        if self.calls == 2:
            self.first = now
        self.last = now

    def per_picture(self):
        n = self.calls - 2
        return ((self.last[0] - self.first[0]) / n * 1e6, (self.last[1] - self.first[1]) / n)


def decoder_thread(rec: qelvano.Recording, rounds: int) -> dict[str, tuple[float, float]]:
    """Median CPU us and blocks per picture of the decoder thread, bare and frames()."""
    session = _session.DecodeSession
    original = session._on_decoded
    results = {"bare": [], "frames yuv420p": []}
    try:
        for _ in range(rounds):
            probe = DecoderThreadProbe()
            bare(rec, probe)
            results["bare"].append(probe.per_picture())
            probe = DecoderThreadProbe()
            session._on_decoded = lambda self, *a, p=probe: (p(), original(self, *a))[1]
            ours(rec, "yuv420p")
            session._on_decoded = original
            results["frames yuv420p"].append(probe.per_picture())
    finally:
        session._on_decoded = original
    return {k: (statistics.median(c for c, _ in v), statistics.median(b for _, b in v))
            for k, v in results.items()}


def measure(sides, rounds):
    wall = {name: [] for name in sides}
    cpu = {name: [] for name in sides}
    for _ in range(rounds):
        for name, run in sides.items():
            c0, t0 = time.process_time(), time.perf_counter()
            n = run()
            t1, c1 = time.perf_counter(), time.process_time()
            wall[name].append(n / (t1 - t0))
            cpu[name].append((c1 - c0) / n * 1000)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    build = Path(args.build)
    content = build / "content"
    tmp = Path(tempfile.mkdtemp(prefix="qelvano-bench-"))
    h264_720p = tmp / "h264_720p_short_v1.qvr"
    subprocess.run([str(build / "tools" / "mux" / "qelvano-mux"), "-v",
                    str(content / "es" / "h264_720p_4s.h264"), "-o", str(h264_720p)], check=True)
    streams = [("D1 MPEG-4", content / "mpeg4_d1_short_v1.qvr", content / "es" / "mpeg4_d1_4s.m4v", False),
               ("720p H.264", h264_720p, content / "es" / "h264_720p_4s.h264", True)]
    print(f"load average {os.getloadavg()[0]:.1f}, {os.cpu_count()} cores, {args.rounds} rounds")
    for title, path, es, exact in streams:
        rec = qelvano.open(path)
        same = check_same_output(rec, es, exact)
        sides = {"bare": lambda: bare(rec),
                 "frames yuv420p": lambda: ours(rec, "yuv420p"),
                 "frames rgb24": lambda: ours(rec, "rgb24")}
        if av is not None:
            sides["pyav yuv420p"] = lambda: pyav(es, "yuv420p")
            sides["pyav rgb24"] = lambda: pyav(es, "rgb24")
        wall, cpu = measure(sides, args.rounds)
        base = statistics.median(wall["bare"])
        print(f"\n{title} ({rec.video.width}x{rec.video.height}, {len(rec.key_frames)} key, "
              f"{int(rec.index.video.sum())} pictures; outputs: {same})")
        print(f"{'side':16} {'pictures/s':>10} {'spread':>13} {'of bare':>8} {'CPU ms/picture':>15}")
        for name in sides:
            m = statistics.median(wall[name])
            print(f"{name:16} {m:10.0f} {min(wall[name]):6.0f}-{max(wall[name]):<6.0f} "
                  f"{100 * m / base:7.0f}% {statistics.median(cpu[name]):15.2f}")
        costs = decoder_thread(rec, 7)
        print("decoder thread per picture (untimed rounds): " + ", ".join(
            f"{name} {cpu:.0f} us CPU, blocked {blocked:.2f} times" for name, (cpu, blocked)
            in costs.items()))
        rec.close()
    h264_720p.unlink()
    tmp.rmdir()


if __name__ == "__main__":
    main()

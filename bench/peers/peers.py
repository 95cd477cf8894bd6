#!/usr/bin/env python3
"""CPU per second of playback against the players people use.

The same content, a D1 (720x576) MPEG-4 Part 2 stream and a 720p H.264 stream, 25
pictures a second, video only, is played at normal speed with no display and no sound:

    mpv        mpv --vo=null --ao=null (Matroska file)
    ffmpeg     ffmpeg -re -i FILE -f null - (Matroska file)
    gstreamer  gst-launch-1.0 filesrc ! decodebin ! fakesink sync=true (Matroska file)
    qelvano    qelvano-play --headless with no sound device: our exports, the decode
               callback only (the recording made by qelvano-mux from the same stream)

one stream at a time and 16 at once (16 processes of the others; one host process with 16
ports of ours). Each case runs ROUNDS times, the players in turn (the order reversed
every other round). A run is measured by the CPU time (user + system) of every process it
started and all their threads, from wait4's resource usage, over the seconds of content
each stream played: the figure is the CPU of one core per stream while playing (a
percentage). Every run must exit cleanly and take about the content's length (normal
speed: not faster, and not falling behind).

usage: bench/peers/peers.py [--build DIR] [--seconds N] [--rounds N] [--streams 1,16]
                            [--players mpv,ffmpeg,gstreamer,qelvano] [--cpus LIST]
Players: bench/peers/setup.sh installs them from Debian. --cpus pins every process to
the CPUs given (taskset -c LIST).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

CONTENT = {
    "D1 MPEG-4": ("d1_mpeg4", "m4v", ["-s", "720x576", "-c:v", "mpeg4", "-vtag", "XVID", "-g", "25",
                                      "-bf", "0", "-b:v", "3M"]),
    "720p H.264": ("h264_720p", "h264", ["-s", "1280x720", "-c:v", "libx264", "-preset", "veryfast",
                                         "-g", "25", "-bf", "0", "-x264-params",
                                         "keyint_min=25:scenecut=0", "-b:v", "4M"]),
}


def make_content(build, seconds):
    work = os.path.join(build, "bench", "peers", "content")
    os.makedirs(work, exist_ok=True)
    mux = os.path.join(build, "tools", "mux", "qelvano-mux")
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    files = {}
    for name, (stem, fmt, codec) in CONTENT.items():
        base = os.path.join(work, f"{stem}_{seconds}s")
        es, mkv, qvr = base + "." + fmt, base + ".mkv", base + ".qvr"
        if not all(os.path.exists(p) and os.path.getsize(p) for p in (es, mkv, qvr)):
            print(f"making {seconds} s of {name}...", file=sys.stderr)
            source = f"testsrc2=size=1280x720:rate=25:duration={seconds}"
            subprocess.run(ff + ["-f", "lavfi", "-i", source] + codec + ["-f", fmt, es], check=True)
            subprocess.run(ff + ["-f", fmt, "-framerate", "25", "-i", es, "-c", "copy", mkv], check=True)
            subprocess.run([mux, "-v", es, "-o", qvr], check=True, stdout=subprocess.DEVNULL)
        files[name] = (mkv, qvr)
    return files


def commands(player, mkv, qvr, streams, build):
    """The processes one run starts: a list of argument lists."""
    if player == "qelvano":
        play = os.path.join(build, "tools", "play", "qelvano-play")
        return [[play, "--headless"] + [qvr] * streams]
    one = {
        "mpv": ["mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--no-audio", mkv],
        "ffmpeg": ["ffmpeg", "-nostdin", "-v", "error", "-re", "-i", mkv, "-f", "null", "-"],
        "gstreamer": ["gst-launch-1.0", "-q", "filesrc", f"location={mkv}", "!", "decodebin", "!",
                      "fakesink", "sync=true"],
    }[player]
    return [one] * streams


def run(cmds, cpus):
    env = dict(os.environ, QELVANO_AUDIO="none")
    env.pop("DISPLAY", None)
    prefix = ["taskset", "-c", cpus] if cpus else []
    start = time.monotonic()
    procs = [subprocess.Popen(prefix + c, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=env) for c in cmds]
    cpu, failed = 0.0, []
    pending = {p.pid: p for p in procs}
    while pending:
        pid, status, usage = os.wait4(-1, 0)
        if pid not in pending:
            continue
        proc = pending.pop(pid)
        cpu += usage.ru_utime + usage.ru_stime
        if status != 0:
            failed.append((proc.args, status, proc.stderr.read().decode(errors="replace")[-400:]))
    for p in procs:
        p.stderr.close()
    return cpu, time.monotonic() - start, failed


def quartiles(values):
    v = sorted(values)
    return tuple(v[int(q * (len(v) - 1) + 0.5)] for q in (0.5, 0.25, 0.75))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--streams", default="1,16")
    ap.add_argument("--players", default="mpv,ffmpeg,gstreamer,qelvano")
    ap.add_argument("--cpus", default="")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    players = a.players.split(",")
    for p in players:
        tool = {"mpv": "mpv", "ffmpeg": "ffmpeg", "gstreamer": "gst-launch-1.0"}.get(p)
        if tool and not shutil.which(tool):
            sys.exit(f"{tool} not found: run bench/peers/setup.sh")
    files = make_content(build, a.seconds)
    bad = False
    print(f"CPU of one core per stream while playing, % (median [quartiles] of {a.rounds} rounds); "
          f"wall time of a run / {a.seconds} s of content")
    for name, (mkv, qvr) in files.items():
        for streams in [int(s) for s in a.streams.split(",")]:
            print(f"\n{name}, {streams} stream{'s' if streams > 1 else ''} at once")
            cpu = {p: [] for p in players}
            wall = {p: [] for p in players}
            for r in range(a.rounds):
                for p in (players if r % 2 == 0 else players[::-1]):
                    c, w, failed = run(commands(p, mkv, qvr, streams, build), a.cpus)
                    if failed:
                        bad = True
                        for args, status, err in failed[:2]:
                            print(f"  {p}: exit {status}: {' '.join(args)}\n{err}", file=sys.stderr)
                    cpu[p].append(100 * c / (streams * a.seconds))
                    wall[p].append(w / a.seconds)
            for p in players:
                m, lo, hi = quartiles(cpu[p])
                wm = statistics.median(wall[p])
                note = "" if 0.95 <= wm <= 1.25 else "  (not at normal speed)"
                bad |= bool(note)
                print(f"  {p:<10} {m:7.2f} % [{lo:6.2f} {hi:6.2f}]   wall x{wm:.3f}{note}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()

"""Decodes a live stream read from a TCP socket: the first bytes are the channel's
stream header (60 bytes, or 72 when its version field says 2), the frames follow.
Prints each key picture, then how many pictures came.

usage: live_socket.py HOST PORT [SECONDS]   (SECONDS: give up when nothing comes so long)
"""

import socket
import sys
import threading

import qelvano

host, port = sys.argv[1], int(sys.argv[2])
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else None


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise EOFError("the stream ended inside its header")
        data += piece
    return data


with socket.create_connection((host, port), timeout=seconds) as sock:
    header = read_exactly(sock, 60)
    if header[16] == 2:
        header += read_exactly(sock, 12)
    with qelvano.Stream(header, block=True) as stream:
        def pump():
            # The socket's pieces as they come; push() waits while the reader is behind.
            try:
                while piece := sock.recv(65536):
                    stream.push(piece)
            except (socket.timeout, OSError):
                pass
            stream.end()

        threading.Thread(target=pump, daemon=True).start()
        pictures, last = 0, None
        for frame in stream.frames():
            pictures, last = pictures + 1, frame
            if frame.key:
                print(f"key picture at {frame.time / 1000:.2f} s, {frame.width}x{frame.height}")
        if last is not None:
            print(f"{pictures} pictures, the last of mean brightness "
                  f"{last.to_ndarray('gray').mean():.1f}")

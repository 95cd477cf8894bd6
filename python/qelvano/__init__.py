"""qelvano for Python: recordings and live streams of a video recorder as numpy frames.

    import qelvano
    with qelvano.open("channel1.qvr") as rec:
        for frame in rec.frames(start=60_000, end=120_000):
            picture = frame.to_ndarray("rgb24")

Times are milliseconds from the recording's first picture. Failures of the library
raise QelvanoError with its result code (`.code`) and that code's meaning.
"""

from ._library import (ERR_HEADER, ERR_NOT_PLAYING, ERR_OPEN, ERR_PARAMETER, ERR_PLAY, ERR_PORT,
                       ERR_REFUSED, ERR_SEEK, ERR_SIZE, ERR_VERSION, QelvanoError)
from ._container import StreamHeader, parse_stream_header
from .frames import SoundChunk, VideoFrame
from .images import encode_bmp, encode_png, write_image
from .recording import AudioInfo, ExportError, Recording, VideoInfo, open
from .stream import Stream
from .player import Player

__all__ = [
    "open", "Recording", "Stream", "Player", "VideoFrame", "SoundChunk", "VideoInfo",
    "AudioInfo", "StreamHeader", "parse_stream_header", "QelvanoError", "ExportError",
    "encode_bmp", "encode_png", "write_image",
    "ERR_OPEN", "ERR_SIZE", "ERR_HEADER", "ERR_VERSION", "ERR_PLAY", "ERR_NOT_PLAYING",
    "ERR_PARAMETER", "ERR_PORT", "ERR_REFUSED", "ERR_SEEK",
]
__version__ = "1.1.0"

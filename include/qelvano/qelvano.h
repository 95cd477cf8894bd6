/*
 * qelvano: playback of recorder files and live streams.
 *
 * A host drives the library through the QELVANO_ functions below. Every function but
 * the library-wide ones takes a port, 0 to 499, chosen by the host; a port holds a file
 * player (QELVANO_OpenFile) or a stream player (QELVANO_OpenStream) until it is closed.
 * The functions never throw; each reports through a QELVANO_ERROR code, except
 * QELVANO_GetFileTime and QELVANO_GetPlayedTime, which return a time.
 *
 * Every function that takes a port gives QELVANO_ERR_PORT (8) when the port is out of
 * range, empty, or holds the other kind of player than the function needs; the codes
 * listed with each function are the others. Exceptions: QELVANO_GetFileTime,
 * QELVANO_GetPlayedTime and QELVANO_SetPlayedTime give 0 for such a port, and
 * QELVANO_SetCallBack always gives 7.
 *
 * Threads: any host thread may call any function at any time, also on a port that another
 * thread is closing. A call that has found its port's player keeps it alive until the
 * call returns; a close waits for such calls to return, then destroys the player. From
 * the moment a close begins until the player is destroyed, the port answers as an empty
 * port (8, or 0 for the three functions above) and cannot be opened again. A close never
 * holds up calls on other ports, nor calls that the closing player's own callbacks make.
 * A port being opened answers as empty until its QELVANO_OpenFile or QELVANO_OpenStream
 * has returned.
 */
#ifndef QELVANO_QELVANO_H
#define QELVANO_QELVANO_H

#include <stdint.h>

#include "export.h"

/* Result codes. Which functions give which code is documented with each function. */
enum {
    QELVANO_OK = 0,
    QELVANO_ERR_OPEN = 1,        /* cannot open / refused / not in the table / nothing to stop */
    QELVANO_ERR_SIZE = 2,        /* file shorter than 4096 bytes; header length not 0, 60 or 72 */
    QELVANO_ERR_HEADER = 3,      /* header unreadable, magic wrong, no first or last timestamp */
    QELVANO_ERR_VERSION = 4,     /* header version neither 1 nor 2 */
    QELVANO_ERR_PLAY = 5,        /* nothing opened, or the engine could not be made */
    QELVANO_ERR_NOT_PLAYING = 6, /* no engine, no video decoder, or no sound */
    QELVANO_ERR_PARAMETER = 7,   /* unknown parameter type; QELVANO_SetCallBack */
    QELVANO_ERR_PORT = 8,        /* port out of range, empty, in use, or of the other kind */
    QELVANO_ERR_REFUSED = 9,     /* data not taken, position out of range, picture not written */
    QELVANO_ERR_SEEK = 10        /* time beyond the duration, or no usable index entry */
};

/* Number of ports; valid ports are 0 to QELVANO_MAX_PORTS - 1. */
#define QELVANO_MAX_PORTS 500

/* The longest path QELVANO_OpenFile takes, in bytes without the terminating zero. A
 * longer path is refused (result 1), never shortened. */
#define QELVANO_MAX_PATH 259

/* Version reported by QELVANO_GetVersion. */
#define QELVANO_VERSION_NUMBER 0x00010001u

/* A window handle: opaque, pointer-sized. With the X11 backend it carries an X Window id. */
typedef uintptr_t QELVANO_HWND;

/* A rectangle in picture pixels: left and top inclusive, right and bottom exclusive. */
typedef struct QELVANO_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} QELVANO_RECT;

/* Kinds passed as the second argument of the decode callback. */
enum {
    QELVANO_FRAME_VIDEO = 1, /* info points to a QELVANO_VideoFrameInfo */
    QELVANO_FRAME_AUDIO = 2  /* info points to a QELVANO_AudioFrameInfo */
};

/* A decoded picture: planar YUV 4:2:0, U and V at half width and half height. */
typedef struct QELVANO_VideoFrameInfo {
    uint32_t timestamp;       /* milliseconds, from the frame's header */
    const uint8_t *y;         /* luma plane */
    const uint8_t *u;         /* Cb plane */
    const uint8_t *v;         /* Cr plane */
    int32_t yStride;          /* bytes per luma line */
    int32_t uvStride;         /* bytes per chroma line */
    int32_t width;            /* pixels */
    int32_t height;           /* pixels */
} QELVANO_VideoFrameInfo;

/* A decoded sound frame: interleaved PCM. */
typedef struct QELVANO_AudioFrameInfo {
    uint32_t timestamp;       /* milliseconds, from the frame's header */
    int32_t channels;
    int32_t samplesPerSecond;
    int32_t bitsPerSample;
    const uint8_t *pcm;
    int32_t length;           /* bytes of PCM */
} QELVANO_AudioFrameInfo;

/*
 * Called on a worker thread for every decoded picture (kind 1) and sound frame (kind 2).
 * The data info points to is valid only during the call.
 */
typedef void (*QELVANO_DecodeCallBack)(int32_t port, int32_t kind, void *info, int32_t user);

/*
 * The end-of-file message registered by QELVANO_SetFileEndMsgWnd is posted to the window
 * when a file player reaches the end of its file: first parameter the port, second 1.
 * With the X11 backend it arrives as a ClientMessage event to that window: format 32,
 * message_type the atom named QELVANO_MESSAGE_ATOM, data.l[0] the message number,
 * data.l[1] the first parameter and data.l[2] the second.
 */
#define QELVANO_MESSAGE_ATOM "QELVANO_MESSAGE"

/* --- Library-wide ------------------------------------------------------------------- */

/* Sets up the library on the first call (timer resolution, codecs). The value is ignored. 0. */
QELVANO_API int32_t QELVANO_CALL QELVANO_Initial(int32_t reserved);
/* Undoes one QELVANO_Initial; the last one tears the set-up down. Open ports stay open.
 * Each call first waits until the Stops and closes that decode callbacks asked of their
 * own ports (see QELVANO_Stop and QELVANO_CloseFile) have been carried out; called from
 * inside a decode callback it does not wait for them. 0. */
QELVANO_API int32_t QELVANO_CALL QELVANO_Free(void);
/* Writes QELVANO_VERSION_NUMBER. 0. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetVersion(uint32_t *version);
/* Writes 1 to *found when name is one of the 32 function names the library lists
 * (without the prefix, case-sensitive) and returns 0; otherwise writes 0 and returns 1.
 * SetDecodeCallBack, SetDisplayRect, GetVideoSize and OneByOne are not listed. */
QELVANO_API int32_t QELVANO_CALL QELVANO_QueryFunction(const char *name, int32_t *found);

/* --- Opening and closing ------------------------------------------------------------ */

/* Opens a recorded file on a free port: 0; 1 cannot be read, not a regular file, a path
 * longer than QELVANO_MAX_PATH, or no memory for the player; 2 shorter than 4096 bytes;
 * 3 bad header or no frames; 4 unknown header version; 8 port out of range or in use. A
 * failed open leaves the port free. */
QELVANO_API int32_t QELVANO_CALL QELVANO_OpenFile(int32_t port, const char *path);
/* Closes whatever player the port holds (both names do the same): 0, or 8 (also for a
 * port that is being opened or is already closing). Returns once the player is destroyed:
 * its threads have ended and every call on it has returned.
 * From inside a decode callback (of this port or any other) it does not wait: the port is
 * empty at once (calls on it give 8, an open gives 8 until the player is gone), the call
 * returns 0, and the player is destroyed on a library thread right after the callback has
 * returned. QELVANO_Free and unloading the library wait for that. */
QELVANO_API int32_t QELVANO_CALL QELVANO_CloseFile(int32_t port);
QELVANO_API int32_t QELVANO_CALL QELVANO_CloseStream(int32_t port);
/* Opens a live stream on a free port with its 60- or 72-byte header, or none (length 0)
 * for the default header (MPEG-4, 352 x 288, mono MPEG audio at 16000 samples per
 * second): 0; 1 no memory for the player; 2 bad length or no header; 3 bad magic; 4 bad
 * version; 8 port. */
QELVANO_API int32_t QELVANO_CALL QELVANO_OpenStream(int32_t port, const uint8_t *header,
                                                    uint32_t length);
/* Hands stream bytes, in pieces of any size, to a stream port: 0 taken, 9 refused, 8. */
QELVANO_API int32_t QELVANO_CALL QELVANO_InputData(int32_t port, const uint8_t *data,
                                                   uint32_t length);

/* --- Playing ------------------------------------------------------------------------ */

/* Starts or resumes playback at normal speed into window: 0, or 5 (nothing opened, or the
 * engine or its threads cannot be made: then a port that was not playing is left as it
 * was). */
QELVANO_API int32_t QELVANO_CALL QELVANO_Play(int32_t port, QELVANO_HWND window);
/* Stops playback and releases the engine: 0, once the engine's threads have ended (no
 * callback of the port runs after it returns), in every state, paused and stepping too.
 * From inside a decode callback (of this port or any other: two ports whose callbacks
 * stop each other must not wait for each other) it returns 0 at once and the Stop is
 * carried out on a library thread right after the callback has returned; calls made in
 * between see the player still playing. QELVANO_Free and unloading the library wait for
 * that Stop. */
QELVANO_API int32_t QELVANO_CALL QELVANO_Stop(int32_t port);
/* Pauses (nonzero) or resumes (0): 0, or 6 when not playing. */
QELVANO_API int32_t QELVANO_CALL QELVANO_Pause(int32_t port, uint32_t pause);
/* One step faster or slower (four levels each side of normal): 0, or 6. */
QELVANO_API int32_t QELVANO_CALL QELVANO_Fast(int32_t port);
QELVANO_API int32_t QELVANO_CALL QELVANO_Slow(int32_t port);
/* Shows the next picture and holds: 0, or 6. */
QELVANO_API int32_t QELVANO_CALL QELVANO_OneByOne(int32_t port);
/* Redraws the last picture: 0, or 6. While the port's decode worker runs, the worker
 * redraws right after (the call does not wait for the window system). */
QELVANO_API int32_t QELVANO_CALL QELVANO_RefreshSurface(int32_t port);

/* --- Sound -------------------------------------------------------------------------- */

/* Turn sound on or off: 0, or 6 when not playing or the stream has no sound. */
QELVANO_API int32_t QELVANO_CALL QELVANO_PlaySound(int32_t port);
QELVANO_API int32_t QELVANO_CALL QELVANO_StopSound(int32_t port);
/* Volume 0 to 65535 (low 16 bits); nonzero also turns sound on: 0, or 6. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetVolume(int32_t port, uint32_t volume);

/* --- Sound output ------------------------------------------------------------------- */

/* Beyond the 36 player functions: whether the port's sound can be heard. A player whose
 * sound output could not be opened (no sound device, or none that takes the stream's
 * format) or was lost while in use (a device unplugged) goes on decoding its sound and
 * handing it to the decode callback, silently; this tells the host so. */
enum {
    QELVANO_SOUND_OUTPUT_NONE = 0, /* no sound output could be opened */
    QELVANO_SOUND_OUTPUT_OPEN = 1, /* the sound plays (unless turned off) */
    QELVANO_SOUND_OUTPUT_LOST = 2  /* the sound device failed while in use */
};
/* Writes the port's QELVANO_SOUND_OUTPUT_ state: 0; 6 when not playing or the stream has
 * no sound. Any thread, also from the decode callback. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetSoundOutput(int32_t port, int32_t *state);

/* --- Position (file ports) ---------------------------------------------------------- */

/* Seeks to percent (0 to 100) of the duration: 0; 9 duration 0, percent outside 0 to
 * 100, or the file cannot be opened a second time; 10 no key frame to seek from. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayPos(int32_t port, int32_t percent);
/* Writes the played share of the duration, 0 to 100: 0; 9 duration 0; 8. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetPlayPos(int32_t port, int32_t *percent);
/* The file's duration in milliseconds: last timestamp - first timestamp modulo 2^32
 * (a recorder clock that wraps past 0xFFFFFFFF still gives the time elapsed), 0 when
 * both are equal; 0 for a port without a file player. */
QELVANO_API uint32_t QELVANO_CALL QELVANO_GetFileTime(int32_t port);
/* Milliseconds from the first timestamp to the last picture read for playback; 0 when
 * the duration or that picture's timestamp is 0, or the port holds no file player. */
QELVANO_API uint32_t QELVANO_CALL QELVANO_GetPlayedTime(int32_t port);
/* Seeks to milliseconds from the first timestamp (the duration itself included):
 * playback goes on at the first key frame whose timestamp is not below the target.
 * 0; 9 duration 0, or the file cannot be opened a second time; 10 beyond the duration,
 * or no key frame to seek from; 0 for ports without a file player. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayedTime(int32_t port, uint32_t milliseconds);

/* --- Parameters and notifications --------------------------------------------------- */

/* Type 0: pre-buffer depth in frames (held to 0..500); type 1: queue reserve (10..500).
 * The last value is ignored. 0, or 7 for another type. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetParameter(int32_t port, int32_t type,
                                                      int32_t value, int32_t reserved);
/* Type 0 and 1 as above; type 2: frames queued, -1 when not playing. 0, or 7. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetParameter(int32_t port, int32_t type,
                                                      int32_t *value, int32_t reserved);
/* Not supported: always 7. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetCallBack(int32_t port, intptr_t callback);
/* Registers the host callback for decoded pictures and sound: 0, or 8. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetDecodeCallBack(int32_t port,
                                                           QELVANO_DecodeCallBack callback,
                                                           int32_t user);
/* Registers the window and message posted at the end of a file: 0, or 8. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetFileEndMsgWnd(int32_t port, QELVANO_HWND window,
                                                          uint32_t message);

/* --- Display ------------------------------------------------------------------------ */

/* Shows the source rectangle (none or all zero: the whole picture) in an extra window
 * (region 1 to 3) or sets the main region (0): 0, or 1. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetDisplayRect(int32_t port, int32_t region,
                                                        const QELVANO_RECT *source,
                                                        QELVANO_HWND window, int32_t enabled);
/* Writes the decoded picture size: 0, or 1 when not playing. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetVideoSize(int32_t port, int32_t *width,
                                                      int32_t *height);
/* Saves the picture presented last as a BMP file: 0; 9 not written (also when the newest
 * H.264 picture decoded was damaged and not shown); 6 not playing. It does not wait for
 * the next picture's time, at any speed: at most for one decode call of the port's
 * worker; the conversion and the file write run on the calling thread. */
QELVANO_API int32_t QELVANO_CALL QELVANO_CapPic(int32_t port, const char *path);

/* --- Recording ---------------------------------------------------------------------- */

/* Starts recording the frames read or received into an ASF file at path; flag nonzero
 * makes a broadcast file (no index), 0 a seekable file with a simple index. The file is
 * created (an existing one replaced) with mode 0666 less the umask, and its header
 * written, before the call returns. 0; 1 no path, nothing opened on the port, already
 * recording, or the file cannot be created or written (a missing folder, no permission,
 * a read-only or full file system, no free descriptor, a path that is not a regular
 * file): nothing is recorded then. */
QELVANO_API int32_t QELVANO_CALL QELVANO_StartASFFileCap(int32_t port, const char *path,
                                                         int32_t flag);
/* Ends ASF recording and completes the file: 0; 1 nothing was recording; 9 a write
 * failed while recording (a full disk, a removed medium), which ended the recording
 * there: the file keeps every whole packet written before the failure, with a header
 * that counts exactly those, and no index. */
QELVANO_API int32_t QELVANO_CALL QELVANO_StopCapture(int32_t port);
/* Starts recording in the native format: 0, or 1. */
QELVANO_API int32_t QELVANO_CALL QELVANO_StartMp4Capture(int32_t port, const char *path);
/* Ends native-format recording: 0, or 1 when nothing was recording. */
QELVANO_API int32_t QELVANO_CALL QELVANO_StopMp4Capture(int32_t port);

/* --- Review (file ports) ------------------------------------------------------------ */

/*
 * For looking for a moment in a recording: steps back, backward play, exact seeks, a
 * scan by key frames and thumbnails. The port's decoded pictures are kept in a review
 * cache (QELVANO_SetReviewCache), so that stepping back through a group of pictures
 * decodes it once, and stepping forward again comes from the cache too. Every backward
 * picture is the picture forward play shows for that frame.
 *
 * Like the controls above, none of these waits for a picture's time or for the port's
 * worker: the work is done by the port's threads, and the call returns at once (the
 * thumbnails excepted, which wait for their own decoding). They may be called from any
 * thread and from inside a decode callback. Each gives 8 for a port without a file
 * player.
 */

/* Shows the picture before the one shown and holds there, paused and silent: 0, or 6
 * when not playing. Calls in a row step back one picture each, in turn. QELVANO_OneByOne
 * then steps forward again, QELVANO_Pause(port, 0) and QELVANO_Play play forward from
 * the picture shown. At the recording's first picture a step back shows nothing new. */
QELVANO_API int32_t QELVANO_CALL QELVANO_OneByOneBack(int32_t port);
/* Plays backward from the picture shown, silent: each picture at its own interval at
 * normal speed, or with the fixed wait of the slow or fast level the port plays at
 * (QELVANO_Fast and QELVANO_Slow change it, the direction stays); from a pause or a step,
 * at normal speed. QELVANO_Pause(port, 1) holds it; QELVANO_Pause(port, 0) and
 * QELVANO_Play play forward from the picture shown. At the recording's first picture it
 * stops there, paused. 0, or 6 when not playing. */
QELVANO_API int32_t QELVANO_CALL QELVANO_PlayBackward(int32_t port);
/* Seeks to milliseconds from the first timestamp (the duration itself included) and
 * presents the last picture whose time is at or before it, decoded from the key frame
 * before it (the pictures in between are not presented); a paused or stepping port
 * holds it, a playing one plays on from it at the speed it played at. A target before
 * the first picture that can be decoded presents that picture. The time is then
 * QELVANO_GetPlayedTime's. Without an engine the seek is carried out by the next
 * QELVANO_Play. 0; 9 duration 0, or the file cannot be opened a second time; 10 beyond
 * the duration, or no key frame to decode from. (QELVANO_SetPlayedTime keeps its key
 * frame semantics.) */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetPlayedTimeExact(int32_t port, uint32_t milliseconds);
/* Plays the key frames alone, forward, silent, at multiple times real time (16 to 256):
 * the reading steps from key frame to key frame by the frame headers' lengths without
 * reading the frames between. The played time and the end message are forward play's.
 * QELVANO_Pause holds it; 0 as multiple, QELVANO_Play, a step back or backward play end
 * it (the first two play forward from the picture shown), and so does the end of the
 * file. Recordings (ASF, native) take no frames while it runs. 0; 9 another multiple; 6
 * not playing. */
QELVANO_API int32_t QELVANO_CALL QELVANO_KeyFrameScan(int32_t port, uint32_t multiple);
/* The most bytes the port's review cache holds (256 MiB unless set), for this engine and
 * the ones later Plays make. The cache keeps at least the picture decoded last; what no
 * longer fits goes, farthest from the picture shown first. Forward play at a speed level
 * empties it. 0. */
QELVANO_API int32_t QELVANO_CALL QELVANO_SetReviewCache(int32_t port, uint64_t bytes);

/* Hands count key-frame pictures spread evenly over the recording to callback, for a
 * timeline: slot i (from 0) the last key frame at or before i / count of the duration
 * (the first key frame where none comes before), in slot order, each call as a decode
 * callback of kind QELVANO_FRAME_VIDEO with this port and user, on the caller's thread;
 * the call returns once all are handed over. The pictures are decoded by a player of
 * the call's own on the same file: the port, playing or not, is not disturbed. 0; 9 count
 * 0 or over 1000, no callback, duration 0, or the file cannot be read or a key frame
 * gives no picture (waited for 10 s at most); 10 no key frame. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetThumbnails(int32_t port, uint32_t count,
                                                      QELVANO_DecodeCallBack callback, int32_t user);

/* What QELVANO_GetReviewState reports. */
typedef struct QELVANO_ReviewState {
    int32_t direction;    /* -1 playing backward, 1 otherwise */
    uint32_t scanMultiple; /* the key-frame scan's multiple while it runs, else 0 */
    uint64_t cacheBudget; /* bytes */
    uint64_t cacheUsed;   /* bytes the cached pictures take now */
} QELVANO_ReviewState;

/* Writes the port's review state: 0, or 9 without a state to write to. */
QELVANO_API int32_t QELVANO_CALL QELVANO_GetReviewState(int32_t port, QELVANO_ReviewState *state);

#endif

/* stream_pictures: a host that plays a live stream. It opens a stream port with the
 * recording's stream header, pushes the rest of the file through QELVANO_InputData in
 * pieces as a network client would, and takes every decoded picture in the decode
 * callback: it counts them and, when asked, saves the first one's luma plane as a PGM.
 *
 * usage: stream_pictures RECORDING [FIRST.pgm]
 * Prints "pictures: N" and the first and last picture times. Exit status: 0 pictures
 * came; 1 none came or the file cannot be read; 2 usage; 3 the library would not play
 * (the code it gave is printed).
 */
#define _POSIX_C_SOURCE 200809L

#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <qelvano/qelvano.h>

#define PORT 0
#define PIECE 1500     /* bytes per push, about one network packet */
#define MAX_QUEUED 20  /* frames the player may hold before we wait (its reserve is 30) */

static atomic_int pictures;
static atomic_uint firstTime, lastTime;
static const char *firstPath;

static void SleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Runs on the library's decode thread; the planes are valid only during the call. */
static void OnDecoded(int32_t port, int32_t kind, void *info, int32_t user)
{
    (void)port;
    (void)user;
    if (kind != QELVANO_FRAME_VIDEO)
        return;
    const QELVANO_VideoFrameInfo *picture = info;
    if (atomic_fetch_add(&pictures, 1) == 0) {
        atomic_store(&firstTime, picture->timestamp);
        FILE *out = firstPath ? fopen(firstPath, "wb") : NULL;
        if (out) {
            fprintf(out, "P5\n%d %d\n255\n", (int)picture->width, (int)picture->height);
            for (int32_t row = 0; row < picture->height; ++row)
                fwrite(picture->y + (size_t)row * (size_t)picture->yStride, 1,
                       (size_t)picture->width, out);
            fclose(out);
        }
    }
    atomic_store(&lastTime, picture->timestamp);
}

static unsigned char *ReadFile(const char *path, size_t *size)
{
    FILE *in = fopen(path, "rb");
    if (!in)
        return NULL;
    unsigned char *bytes = NULL;
    size_t have = 0, room = 0, n;
    do {
        if (have == room) {
            room = room ? 2 * room : 1 << 20;
            unsigned char *more = realloc(bytes, room);
            if (!more) {
                free(bytes);
                fclose(in);
                return NULL;
            }
            bytes = more;
        }
        n = fread(bytes + have, 1, room - have, in);
        have += n;
    } while (n > 0);
    fclose(in);
    *size = have;
    return bytes;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: stream_pictures RECORDING [FIRST.pgm]\n");
        return 2;
    }
    firstPath = argc == 3 ? argv[2] : NULL;
    size_t size = 0;
    unsigned char *file = ReadFile(argv[1], &size);
    if (!file || size < 72) {
        fprintf(stderr, "stream_pictures: cannot read a recording from %s\n", argv[1]);
        free(file);
        return 1;
    }
    /* The stream header: 72 bytes when its version (offset 16) is 2, else 60. */
    const uint32_t headerSize = file[16] == 2 ? 72 : 60;

    QELVANO_Initial(0);
    int32_t code = QELVANO_OpenStream(PORT, file, headerSize);
    if (code == QELVANO_OK)
        code = QELVANO_SetDecodeCallBack(PORT, OnDecoded, 0);
    if (code == QELVANO_OK)
        code = QELVANO_Play(PORT, 0); /* no window: pictures go to the callback only */
    if (code != QELVANO_OK) {
        fprintf(stderr, "stream_pictures: the library would not play the stream (code %d)\n",
                (int)code);
        QELVANO_CloseStream(PORT);
        QELVANO_Free();
        free(file);
        return 3;
    }

    /* Push the frames as fast as the player takes them: a live stream's frames that find
     * its queue full are dropped, so a host that has them faster than real time waits
     * while many are queued. A refused piece is offered again shortly. */
    for (size_t at = headerSize; at < size;) {
        int32_t queued = 0;
        while (QELVANO_GetParameter(PORT, 2, &queued, 0) == QELVANO_OK && queued > MAX_QUEUED)
            SleepMs(5);
        const uint32_t n = (uint32_t)(size - at < PIECE ? size - at : PIECE);
        if (QELVANO_InputData(PORT, file + at, n) == QELVANO_OK)
            at += n;
        else
            SleepMs(5);
    }
    /* Wait until the pictures stop coming (the queue has drained). */
    int seen = -1;
    for (int quiet = 0; quiet < 20; SleepMs(100)) {
        const int now = atomic_load(&pictures);
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }

    QELVANO_Stop(PORT);
    QELVANO_CloseStream(PORT);
    QELVANO_Free();
    free(file);
    printf("pictures: %d\n", atomic_load(&pictures));
    if (atomic_load(&pictures) > 0)
        printf("first: %u ms, last: %u ms\n", atomic_load(&firstTime), atomic_load(&lastTime));
    return atomic_load(&pictures) > 0 ? 0 : 1;
}

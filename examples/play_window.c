/* play_window: a host that plays a recording in an X11 window of its own and quits when
 * the library posts its end-of-file message (or on q, Escape or the window's close
 * button).
 *
 * usage: play_window RECORDING
 * Exit status: 0 played to the end or quit; 1 no X display or the file is refused (the
 * library's code is printed); 2 usage; 3 the library would not play (its code printed).
 */
#include <stdint.h>
#include <stdio.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <qelvano/qelvano.h>

#define PORT 0
#define END_MESSAGE 0x8001 /* our number for the end-of-file message */

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: play_window RECORDING\n");
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "play_window: no X display\n");
        return 1;
    }
    QELVANO_Initial(0);
    int32_t code = QELVANO_OpenFile(PORT, argv[1]);
    if (code != QELVANO_OK) {
        fprintf(stderr, "play_window: %s refused (code %d)\n", argv[1], (int)code);
        QELVANO_Free();
        XCloseDisplay(display);
        return 1;
    }

    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 640,
                                              480, 0, BlackPixel(display, screen),
                                              BlackPixel(display, screen));
    XStoreName(display, window, argv[1]);
    Atom closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &closeAtom, 1);
    /* The library's posted messages arrive as ClientMessage events of this type. */
    const Atom messageAtom = XInternAtom(display, QELVANO_MESSAGE_ATOM, False);
    XSelectInput(display, window, ExposureMask | KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    XSync(display, False);

    QELVANO_SetFileEndMsgWnd(PORT, (QELVANO_HWND)window, END_MESSAGE);
    code = QELVANO_Play(PORT, (QELVANO_HWND)window);
    int status = 0;
    if (code != QELVANO_OK) {
        fprintf(stderr, "play_window: the library would not play %s (code %d)\n", argv[1],
                (int)code);
        status = 3;
    }
    for (int running = code == QELVANO_OK; running;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            QELVANO_RefreshSurface(PORT);
            break;
        case KeyPress: {
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_q || key == XK_Escape)
                running = 0;
            break;
        }
        case ClientMessage:
            if (event.xclient.message_type == messageAtom &&
                event.xclient.data.l[0] == END_MESSAGE && event.xclient.data.l[1] == PORT) {
                printf("play_window: end of %s\n", argv[1]);
                running = 0;
            } else if ((Atom)event.xclient.data.l[0] == closeAtom) {
                running = 0;
            }
            break;
        default:
            break;
        }
    }

    QELVANO_Stop(PORT);
    QELVANO_CloseFile(PORT);
    QELVANO_Free();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return status;
}

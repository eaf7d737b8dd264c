// SPDX-License-Identifier: MIT
// Drives another program's windows on an X display, as a user would:
//   x11drive wait  TITLE [TIMEOUT_MS]   waits until a viewable window titled TITLE exists
//   x11drive key   TITLE KEYSYM         gives TITLE the focus and presses and releases a key
//   x11drive close TITLE                asks TITLE to close, like a window manager's close button
//   x11drive identity TITLE             prints TITLE's WM_CLASS (instance, class) and the sizes
//                                       of its _NET_WM_ICON, as a dock reads them
// Exit code 0 on success, 1 when the window is not there, 2 on bad use or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool hasTitle(Display *display, Window window, const char *title)
{
    char *name = nullptr;
    if (!XFetchName(display, window, &name) || !name)
        return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

Window findViewable(Display *display, Window root, const char *title)
{
    Window rootReturn = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes)
            && attributes.map_state == IsViewable && hasTitle(display, children[i], title))
            found = children[i];
        else
            found = findViewable(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

Window waitFor(Display *display, const char *title, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Window window = findViewable(display, DefaultRootWindow(display), title))
            return window;
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void pressKey(Display *display, Window window, const char *keysymName)
{
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void askToClose(Display *display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

void printIdentity(Display *display, Window window)
{
    XClassHint hint {};
    if (XGetClassHint(display, window, &hint)) {
        std::printf("%s %s", hint.res_name, hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data)
                == Success
        && data) {
        // width, height, then width × height pixels, for each size in turn
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long at = 0; at + 1 < count; at += 2 + values[at] * values[at + 1])
            std::printf(" %lux%lu", values[at], values[at + 1]);
        XFree(data);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: x11drive wait|key|close|identity TITLE [TIMEOUT_MS|KEYSYM]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11drive: no X display\n");
        return 2;
    }
    const std::string command = argv[1];
    const char *title = argv[2];
    const int timeoutMs = command == "wait" && argc > 3 ? std::atoi(argv[3]) : 5000;
    const Window window = waitFor(display, title, timeoutMs);
    int status = window ? 0 : 1;
    if (window && command == "key" && argc > 3)
        pressKey(display, window, argv[3]);
    else if (window && command == "close")
        askToClose(display, window);
    else if (window && command == "identity")
        printIdentity(display, window);
    else if (command != "wait" && window)
        status = 2;
    XCloseDisplay(display);
    return status;
}

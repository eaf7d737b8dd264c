// SPDX-License-Identifier: MIT
// Time from starting a program to its window on screen with the photo list's column headers
// painted, read from outside on an X display.
//   startup_painted TITLE RUNS PROGRAM [ARGS...]   prints each run's milliseconds and the median
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The header strip of the photo list, in the window's client pixels.
constexpr int headerLeft = 10;
constexpr int headerTop = 66;
constexpr int headerWidth = 240;
constexpr int headerHeight = 14;

// An absent name counts as no match. Xlib allocates the name it returns, so it must be released
// with XFree.
bool hasTitle(Display *display, Window window, const char *title)
{
    char *name = nullptr;
    if (!XFetchName(display, window, &name) || !name)
        return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

// Searches depth first and returns the first match, or 0 if there is none. It has to descend below
// the root's children because a window manager may reparent a program's window into its own frame.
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
        // A window can vanish after XQueryTree listed it. The failed call then leads to the
        // recursive branch, whose own XQueryTree fails and yields 0, so the search moves on.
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

// Painted: the strip holds both the captions' dark text and the header's light face.
bool headerPainted(Display *display, Window window)
{
    // The server rejects a rectangle that reaches outside the window. With ignoreErrors installed
    // that gives a null image, which reads as not painted yet.
    XImage *image = XGetImage(display, window, headerLeft, headerTop, headerWidth, headerHeight,
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool dark = false;
    bool light = false;
    for (int y = 0; y < headerHeight; ++y) {
        for (int x = 0; x < headerWidth; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The sum runs from 0 to 765. A pixel of 0x202020 gives 96 and is dark, 0xF0F0F0 gives
            // 720 and is light, and 0x808080 gives 384 and is neither, so a strip of one flat
            // colour never passes.
            const int sum =
                    int((pixel >> 16) & 0xFF) + int((pixel >> 8) & 0xFF) + int(pixel & 0xFF);
            dark = dark || sum < 150;
            light = light || sum > 600;
        }
    }
    XDestroyImage(image);
    return dark && light;
}

// Replaces Xlib's default handler, which would exit the benchmark when a window disappears between
// two requests.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

double oneRun(Display *display, const char *title, char **command)
{
    // Taken before fork, so process creation and program loading count towards the result.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    // Stays -1 when the header isn't seen within 60 seconds.
    double elapsed = -1;
    for (;;) {
        // Read before the window is probed, so a successful probe's own duration isn't included.
        const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count();
        if (ms > 60000)
            break;
        const Window window = findViewable(display, DefaultRootWindow(display), title);
        if (window && headerPainted(display, window)) {
            elapsed = ms;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Let the server forget the window before the next run.
    while (findViewable(display, DefaultRootWindow(display), title))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_painted TITLE RUNS PROGRAM [ARGS...]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const int runs = std::atoi(argv[2]);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double ms = oneRun(display, argv[1], argv + 3);
        std::printf("%.0f ", ms);
        std::fflush(stdout);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    // With 5 runs this is index 2, the middle one; with 4 it is also index 2, the higher of the
    // two middle times.
    std::printf("-> median %.0f ms\n", times[times.size() / 2]);
    XCloseDisplay(display);
    return 0;
}

// What a window redraws: the X server's damage reports on one window over a span, as the number
// of reports and the area they cover. Used by program_cpu_bench.py to show how much of the
// window the page makes the engine draw again, apart from what that costs on this machine.
//
//     window_damage WINDOW SECONDS
//
// WINDOW is an X window id (decimal or 0x hex); prints "reports N pixels P" on one line.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_damage WINDOW SECONDS\n");
        return 2;
    }
    const auto window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const double seconds = std::strtod(argv[2], nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_damage: no display\n");
        return 1;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        std::fprintf(stderr, "window_damage: the X server has no DAMAGE extension\n");
        return 1;
    }
    // Raw rectangles: one report per drawing, as the client drew it, so nothing is merged away.
    const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);

    long long reports = 0;
    long long pixels = 0;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base + XDamageNotify) {
                const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
                reports += 1;
                pixels += static_cast<long long>(notify->area.width) * notify->area.height;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    std::printf("reports %lld pixels %lld\n", reports, pixels);
    return 0;
}

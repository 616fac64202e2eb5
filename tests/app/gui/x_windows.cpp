#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace sonterra::test {

namespace {

std::string title_of(Display* display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

}  // namespace

namespace {

// The mapped top-level window titled `title`, or None.
Window find_window(Display* display, const std::string& title) {
    Window found = None;
    // GTK's top-level windows are children of the root (no window manager runs here).
    std::function<void(Window, int)> visit = [&](Window window, int depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &n)) return;
        for (unsigned int i = 0; i < n && found == None; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && title_of(display, children[i]) == title) {
                found = children[i];
            } else if (depth < 2) {
                visit(children[i], depth + 1);
            }
        }
        if (children != nullptr) XFree(children);
    };
    visit(DefaultRootWindow(display), 0);
    return found;
}

}  // namespace

bool window_visible(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool found = find_window(display, title) != None;
    XCloseDisplay(display);
    return found;
}

WindowIdentity window_identity(const std::string& title) {
    WindowIdentity identity;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return identity;
    const Window window = find_window(display, title);
    identity.found = window != None;
    if (identity.found) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            if (hint.res_name != nullptr) identity.instance = hint.res_name;
            if (hint.res_class != nullptr) identity.wm_class = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        // Images one after the other: width, height, then width * height ARGB pixels.
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0,
                               1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i + 2 <= count;) {
                const unsigned long w = longs[i];
                const unsigned long h = longs[i + 1];
                if (w == 0 || h == 0 || i + 2 + w * h > count) break;
                identity.icon_sizes.emplace_back(w, h);
                i += 2 + w * h;
            }
        }
        if (data != nullptr) XFree(data);
    }
    XCloseDisplay(display);
    return identity;
}

}  // namespace sonterra::test

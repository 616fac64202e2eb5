/*
 * Reads the tests' X display through Xlib. A walk from the root finds a mapped window by title or
 * by window type, and the public calls build on it: whether a window is shown, its class, dialog
 * type and icon sizes, its area on the root, the pixels of any area, and the frames a window shows
 * from the moment it maps. Cover maps a plain coloured window over an area. Each public call opens
 * its own connection to the default display and closes it before returning, so nothing carries
 * over between calls. The two guards turn errors about windows that vanish during a request into
 * failed requests instead of ending the process.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <thread>

namespace sonterra::test {

namespace {

// Windows come and go while a walk looks at them (a tooltip, a window that closes): a window
// that went away in between is skipped, not an error that ends the test program.
class IgnoreVanishedWindows {
  public:
    // XSync first, so errors from earlier requests still reach the handler that was in place
    // before this guard.
    explicit IgnoreVanishedWindows(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(&IgnoreVanishedWindows::handle);
    }
    // XSync before restoring, so errors from requests made under the guard are seen by handle and
    // not by the restored handler.
    ~IgnoreVanishedWindows() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoreVanishedWindows(const IgnoreVanishedWindows&) = delete;
    IgnoreVanishedWindows& operator=(const IgnoreVanishedWindows&) = delete;

  private:
    // Any other error goes to the handler that was in place before, or is swallowed if there was
    // none. previous_ is static because an Xlib error handler is a plain function that carries no
    // context.
    static int handle(Display* display, XErrorEvent* error) {
        // A window that is gone, or one unmapped just as its pixels are read.
        if (error->error_code == BadWindow || error->error_code == BadMatch ||
            error->error_code == BadDrawable) {
            return 0;
        }
        return previous_ != nullptr ? previous_(display, error) : 0;
    }
    Display* display_;
    static inline XErrorHandler previous_ = nullptr;
};

// The atoms of a window's list-of-atoms property.
std::vector<Atom> atoms_of(Display* display, Window window, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* values = reinterpret_cast<const Atom*>(data);
        atoms.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return atoms;
}

// True when `type` is among the window's _NET_WM_WINDOW_TYPE atoms. It compares interned atoms,
// not names.
bool has_type(Display* display, Window window, const char* type) {
    const Atom wanted = XInternAtom(display, type, False);
    for (Atom a : atoms_of(display, window, "_NET_WM_WINDOW_TYPE")) {
        if (a == wanted) return true;
    }
    return false;
}

// Prefers the UTF-8 _NET_WM_NAME, of which up to 1024 units of 32 bits are read, so up to 4096
// bytes. For 8-bit data `count` is the number of bytes. Falls back to WM_NAME through XFetchName
// when that title is absent or empty.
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

// Windows come and go while the tree is walked (GTK's tooltips, the web view's helpers): a request
// about one that has just vanished fails with BadWindow, which Xlib's default handler answers by
// ending the process. While this lives such errors only make the request fail.
class IgnoredXErrors {
  public:
    // Unlike IgnoreVanishedWindows, this swallows every error and does not sync. It is used where
    // the whole connection opens and closes within its life.
    IgnoredXErrors() : previous_(XSetErrorHandler(&ignore)) {}
    ~IgnoredXErrors() { XSetErrorHandler(previous_); }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

  private:
    static int ignore(Display*, XErrorEvent*) { return 0; }
    XErrorHandler previous_;
};

}  // namespace

namespace {

// The first mapped top-level window that `matches`, or None.
Window find_window(Display* display, const std::function<bool(Window)>& matches) {
    // Walks depth first. visit(root, 0) checks the root's children, and recursion goes on only
    // while depth < 2. So in root → A → B → C, window C is still checked, but its children are
    // not. A viewable child that matches ends the walk. Any other child is searched below. A child
    // whose tree can no longer be queried is skipped.
    const IgnoreVanishedWindows guard(display);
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
                attributes.map_state == IsViewable && matches(children[i])) {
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

// Matches the whole title exactly, as title_of reads it.
Window find_window(Display* display, const std::string& title) {
    return find_window(display, [&](Window w) { return title_of(display, w) == title; });
}

// Translates the window's origin (0,0) into root coordinates. The size is the window's inside
// size, without its border. Gives nullopt if either request fails.
std::optional<Area> area_of(Display* display, Window window) {
    const IgnoreVanishedWindows guard(display);
    XWindowAttributes attributes;
    Window child = None;
    int x = 0;
    int y = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return Area{x, y, attributes.width, attributes.height};
}

// Grabs from the root window, so the result is whatever is on top there, covers included. With
// step 3, every third pixel of every third row is kept, row by row. The mask drops the top byte,
// so values compare with 0xRRGGBB constants. The result is empty when XGetImage yields no image.
Pixels pixels_of(Display* display, const Area& area, int step = 1) {
    const IgnoreVanishedWindows guard(display);
    Pixels pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    for (int row = 0; row < area.height; row += step) {
        for (int column = 0; column < area.width; column += step) {
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xffffffu);
        }
    }
    XDestroyImage(image);
    return pixels;
}

}  // namespace

// A new connection on every call, so callers that poll see the display's current state.
bool window_visible(const std::string& title) {
    const IgnoredXErrors ignored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool found = find_window(display, title) != None;
    XCloseDisplay(display);
    return found;
}

// Every field keeps its default when the display cannot be opened or no window has the title.
WindowIdentity window_identity(const std::string& title) {
    WindowIdentity identity;
    const IgnoredXErrors ignored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return identity;
    const Window window = find_window(display, title);
    identity.found = window != None;
    if (identity.found) {
        const IgnoreVanishedWindows guard(display);
        identity.dialog = has_type(display, window, "_NET_WM_WINDOW_TYPE_DIALOG");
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
        // Reads up to 2^24 items of _NET_WM_ICON.
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0,
                               1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            // Walks the images in turn. For a 16×16 image followed by a 32×32 one, count is 258 +
            // 1026 = 1284 and the sizes are (16,16) and (32,32). The walk stops at a zero size or
            // at an image that would run past count.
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

// Gives nullopt when no display opens or no mapped window has the title.
std::optional<Area> window_area(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<Area> area;
    if (const Window window = find_window(display, title); window != None) {
        area = area_of(display, window);
    }
    XCloseDisplay(display);
    return area;
}

// Full resolution, step 1, in root coordinates.
Pixels screen_pixels(const Area& area) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return {};
    Pixels pixels = pixels_of(display, area);
    XCloseDisplay(display);
    return pixels;
}

// Polls every 2 ms for the window so that the grab starts close to its mapping. The area is taken
// once, so a later move or resize is not followed.
std::vector<Pixels> frames_from_map(const std::string& title, std::chrono::milliseconds limit,
                                    int step, const std::function<bool(const Pixels&)>& enough) {
    std::vector<Pixels> frames;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return frames;
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<Area> area;
    while (!area && std::chrono::steady_clock::now() < end) {
        if (const Window window = find_window(display, title); window != None) {
            area = area_of(display, window);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Grabs every 10 ms until `enough` accepts a frame or the limit passes. The accepted frame is
    // kept as the last one. An empty grab is retried at once, without sleeping and without being
    // recorded.
    while (area && std::chrono::steady_clock::now() < end) {
        Pixels pixels = pixels_of(display, *area, step);
        if (pixels.empty()) continue;
        const bool done = enough(pixels);
        frames.push_back(std::move(pixels));
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
    return frames;
}

// True when any mapped window found by the walk is of the tooltip type, whatever program owns it.
bool tooltip_shown() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool shown = find_window(display, [&](Window w) {
                           return has_type(display, w, "_NET_WM_WINDOW_TYPE_TOOLTIP");
                       }) != None;
    XCloseDisplay(display);
    return shown;
}

// override_redirect keeps the window exactly at `area`. Its background pixel paints the colour
// without any drawing. display_ stays null when no display opens, and remove then does nothing.
Cover::Cover(const Area& area, std::uint32_t rgb) {
    Display* display = XOpenDisplay(nullptr);
    display_ = display;
    if (display == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager moves it
    attributes.background_pixel = rgb;    // the 24-bit screen of the tests' display
    window_ = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window_);
    // The sync makes sure the create and map requests reached the server before the constructor
    // returns. Callers still wait until the colour shows on screen.
    XSync(display, False);
}

// Nulling display_ makes a second call do nothing. So an explicit remove followed by the
// destructor closes the connection only once.
void Cover::remove() {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    XDestroyWindow(display, window_);
    XSync(display, False);
    XCloseDisplay(display);
    display_ = nullptr;
}

Cover::~Cover() { remove(); }

}  // namespace sonterra::test

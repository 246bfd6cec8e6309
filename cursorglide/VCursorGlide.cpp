// MoveMouse over the X pointer. Each call opens its own connection to the
// display named by DISPLAY and closes it again; the library keeps nothing
// between calls.

#include "cursorglide/CursorGlide.h"
#include "cursorglide/Glide.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>

namespace
{

class ScreenPointer final : public cursorglide::GlideDevice
{
public:
    explicit ScreenPointer(Display *display) : m_display(display), m_root(DefaultRootWindow(display)) {}

    std::uint32_t TickCount() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }

    void GetCursor(int *x, int *y) override
    {
        Window root = 0;
        Window child = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned mask = 0;
        // The result is not examined: on another screen of the display the
        // pointer's coordinates there are taken as they come.
        XQueryPointer(m_display, m_root, &root, &child, x, y, &windowX, &windowY, &mask);
    }

    void SetCursor(int x, int y) override
    {
        // The glide sets the same point many times a millisecond; only a new
        // point goes to the server, so the busy loop does not flood it.
        if (m_moved && x == m_lastX && y == m_lastY)
            return;
        XWarpPointer(m_display, None, m_root, 0, 0, 0, 0, x, y);
        XFlush(m_display);
        m_moved = true;
        m_lastX = x;
        m_lastY = y;
    }

private:
    Display *m_display;
    Window m_root;
    bool m_moved = false;
    int m_lastX = 0;
    int m_lastY = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL MoveMouse(int x, int y, int speed,
                                                                 MoveMouseCallback callback, LPARAM data)
{
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1; // no display, nothing to move
    // The pointer cannot leave the screen, and a target far outside it
    // (the point comes from a peer) would stretch the glide, and the busy
    // caller, over minutes: glide to the nearest point on the screen.
    const int screen = DefaultScreen(display);
    x = std::clamp(x, 0, std::max(0, DisplayWidth(display, screen) - 1));
    y = std::clamp(y, 0, std::max(0, DisplayHeight(display, screen) - 1));

    ScreenPointer pointer(display);
    const BOOL result = cursorglide::Glide(pointer, x, y, speed, callback, data);
    XCloseDisplay(display);
    return result;
}

// The cursor glide over a scripted millisecond clock and a recording cursor,
// and the library's export as the program finds it.

#include "cursorglide/CursorGlide.h"
#include "cursorglide/Glide.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Point = std::pair<int, int>;

// Hands out the scripted tick counts in order (the first one is the glide's
// start); past the script the clock leaps a million milliseconds a read, so
// that a faulty glide still ends.
class ScriptedDevice final : public cursorglide::GlideDevice
{
public:
    ScriptedDevice(Point start, std::vector<std::uint32_t> ticks) : m_cursor(start), m_ticks(std::move(ticks)) {}

    std::uint32_t TickCount() override
    {
        if (m_next < m_ticks.size())
            return m_ticks[m_next++];
        m_leap += 1000000;
        return m_ticks.back() + m_leap;
    }
    void GetCursor(int *x, int *y) override
    {
        *x = m_cursor.first;
        *y = m_cursor.second;
    }
    void SetCursor(int x, int y) override
    {
        m_cursor = {x, y};
        steps.push_back(m_cursor);
    }

    std::vector<Point> steps;

private:
    Point m_cursor;
    std::vector<std::uint32_t> m_ticks;
    std::size_t m_next = 0;
    std::uint32_t m_leap = 0;
};

// The callback's side: every point it was given, and the call that says stop.
struct Listener {
    int stopOnCall = 0; // 0: never
    std::vector<Point> seen;
};

BOOL Listen(int x, int y, LPARAM data)
{
    auto *listener = reinterpret_cast<Listener *>(data);
    listener->seen.emplace_back(x, y);
    return static_cast<int>(listener->seen.size()) == listener->stopOnCall ? 0 : 1;
}

struct GlideCase {
    const char *name;
    Point from;
    Point to;
    int speed;
    std::vector<std::uint32_t> ticks;
    int callback; // -1: none; 0: one that never stops; n: stops on call n
    std::vector<Point> steps;
    BOOL result;
};

constexpr std::uint32_t kNearWrap = 0xFFFFFF00u;

} // namespace

TEST(CursorGlide, StepsFollowTheClock)
{
    const GlideCase cases[] = {
        // Distance 1000 at 501 px/s: 1996 ms. Half-way in time is half-way on
        // the line; at 1995 ms the point rounds onto the target but the glide
        // goes on until 1996.
        {"far glide", {0, 0}, {600, 800}, 501, {1000, 1000, 1998, 2995, 2996}, 0,
         {{0, 0}, {300, 400}, {600, 800}, {600, 800}}, 1},
        {"tick count wraps", {100, 50}, {-500, 850}, 501, {kNearWrap, kNearWrap + 998, kNearWrap + 1996}, -1,
         {{-200, 450}, {-500, 850}}, 1},
        // sqrt(18) = 4.24 is cut to 4: 40 ms, not 42.
        {"distance truncated", {10, 10}, {13, 13}, 100, {0, 39, 40}, -1, {{13, 13}, {13, 13}}, 1},
        // 2000 / 3 = 666.7 rounds to 667 ms.
        {"duration rounded", {0, 0}, {2, 0}, 3, {0, 666, 667}, -1, {{2, 0}, {2, 0}}, 1},
        // -6 * 250 / 1000 = -1.5 rounds away from zero.
        {"step rounded", {0, 0}, {-6, 8}, 10, {0, 250, 1000}, -1, {{-2, 2}, {-6, 8}}, 1},
        {"same point", {40, 30}, {40, 30}, 501, {7, 7}, 0, {{40, 30}}, 1},
        {"speed 0 jumps", {0, 0}, {600, 800}, 0, {7, 7}, 0, {{600, 800}}, 1},
        {"negative speed jumps", {0, 0}, {600, 800}, -5, {7, 7}, -1, {{600, 800}}, 1},
        {"stopped at once", {5, 6}, {600, 800}, 501, {0, 0}, 1, {{5, 6}}, 0},
        {"stopped midway", {0, 0}, {600, 800}, 501, {0, 0, 998}, 2, {{0, 0}, {300, 400}}, 0},
        {"stopped on the target", {0, 0}, {600, 800}, 0, {0, 0}, 1, {{600, 800}}, 0},
        // A target beyond any screen neither overflows nor hangs.
        {"extreme target", {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, 501, {0, 0}, -1, {{INT_MAX, INT_MAX}}, 1},
    };
    for (const GlideCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device(c.from, c.ticks);
        Listener listener;
        listener.stopOnCall = c.callback;
        const MoveMouseCallback callback = c.callback >= 0 ? Listen : nullptr;
        const BOOL result = cursorglide::Glide(device, c.to.first, c.to.second, c.speed, callback,
                                               reinterpret_cast<LPARAM>(&listener));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(device.steps, c.steps);
        if (callback != nullptr) {
            EXPECT_EQ(listener.seen, c.steps);
        }
    }
}

TEST(CursorGlide, MulDivRoundsAndRefuses)
{
    struct Case {
        int number, numerator, denominator, expected;
    } const cases[] = {
        {1000, 1000, 501, 1996}, {1000, 2, 3, 667},      {1, 1, 2, 1},         {-1, 1, 2, -1},
        {3, 1, -2, -2},          {-3, -1, 2, 2},         {7, 1, 0, -1},        {INT_MAX, 2, 1, -1},
        {INT_MIN, 1, 1, -1},     {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cursorglide::MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

// The program finds MoveMouse by name in the library next to it; without a
// display the call does nothing and reports the target reached.
TEST(CursorGlide, LibraryExportWithoutDisplay)
{
    const std::string path = std::string(PALVANE_PROGRAM_DIR) + "/" + kCursorGlideLibrary;
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto moveMouse = reinterpret_cast<MoveMouseFunction>(dlsym(library, kMoveMouseExport));
    ASSERT_NE(moveMouse, nullptr);
    // Only the export is visible: the glide's own functions stay inside.
    EXPECT_EQ(dlsym(library, "_ZN11cursorglide6MulDivEiii"), nullptr);

    const char *saved = std::getenv("DISPLAY");
    const std::string display = saved != nullptr ? saved : "";
    unsetenv("DISPLAY");
    Listener listener;
    EXPECT_EQ(moveMouse(600, 800, 501, Listen, reinterpret_cast<LPARAM>(&listener)), 1);
    EXPECT_TRUE(listener.seen.empty());
    if (saved != nullptr)
        setenv("DISPLAY", display.c_str(), 1);
    dlclose(library);
}

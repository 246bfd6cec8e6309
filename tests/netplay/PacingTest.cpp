// The window a connection may have in ENet, fed as the service feeds it:
// it opens on a link that keeps up, closes on one whose queue builds, and
// learns nothing from a link with nothing to send.

#include "netplay/Pacing.h"

#include <gtest/gtest.h>

namespace
{

using netplay::Pacer;

struct PacingCase {
    const char *name;
    std::uint32_t baseRttMs;   // the link's own round trip, seen first
    std::uint32_t loadedRttMs; // the round trip while it carries the load
    bool busy;                 // more waits than the window lets through
    std::size_t expected;      // the window after twenty seconds
};

} // namespace

TEST(Pacing, TheWindowFollowsTheRoundTrip)
{
    const PacingCase cases[] = {
        {"a fast link that keeps up opens wide", 1, 2, true, Pacer::kMaxWindow},
        {"a far link without a queue opens wide", 300, 340, true, Pacer::kMaxWindow},
        {"a slow link whose queue builds closes", 20, 2000, true, Pacer::kMinWindow},
        {"an idle link stays where it started", 1, 2, false, Pacer::kStartWindow},
    };
    for (const PacingCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pacer pacer;
        Pacer::Clock::time_point now{};
        std::uint64_t delivered = 0;
        pacer.Update(now, c.baseRttMs, delivered, c.busy);
        for (int ms = 10; ms <= 20000; ms += 10) {
            now += std::chrono::milliseconds(10);
            delivered += 80; // 8000 bytes a second
            pacer.Update(now, c.loadedRttMs, delivered, c.busy);
        }
        EXPECT_EQ(pacer.Window(), c.expected);
        if (c.busy)
            EXPECT_NEAR(pacer.Rate(), 8000.0, 400.0) << "what a busy link carried";
        else
            EXPECT_EQ(pacer.Rate(), 0.0) << "an idle link says nothing of its rate";
    }
}

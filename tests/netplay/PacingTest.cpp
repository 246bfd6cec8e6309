// The window a connection may have in ENet, fed as the service feeds it,
// over a model of a link (its own round trip, its rate, a queue in front of
// it): it opens on a link that keeps up, settles at about a second's worth
// on a slow one, and learns nothing from a link with nothing to send.

#include "netplay/Pacing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using netplay::Pacer;

struct PacingCase {
    const char *name;
    double rate;      // bytes per second the link carries
    double baseRttMs; // its round trip with nothing queued
    bool busy;        // more waits than the window lets through
    std::size_t least, most; // the window after twenty seconds
};

} // namespace

TEST(Pacing, TheWindowFollowsWhatTheLinkCarries)
{
    const PacingCase cases[] = {
        {"a fast link opens wide", 50e6, 1, true, Pacer::kMaxWindow, Pacer::kMaxWindow},
        {"a far link without a queue opens wide", 1.25e6, 300, true, Pacer::kMaxWindow, Pacer::kMaxWindow},
        {"64 kbit/s settles at a second's worth", 8000, 20, true, Pacer::kMinWindow, 9000},
        {"2 Mbit/s settles at a second's worth", 250000, 20, true, 230000 / 2, Pacer::kMaxWindow},
        {"an idle link stays where it started", 50e6, 1, false, Pacer::kStartWindow, Pacer::kStartWindow},
    };
    for (const PacingCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pacer pacer;
        Pacer::Clock::time_point now{};
        double delivered = 0;
        for (int ms = 0; ms <= 20000; ms += 10) {
            // A full window goes through once a round trip, and the link
            // carries no more than its rate.
            const double window = static_cast<double>(pacer.Window());
            const double rtt = c.baseRttMs / 1000.0 + window / c.rate;
            if (c.busy)
                delivered += std::min(c.rate, window / rtt) * 0.01;
            pacer.Update(now, static_cast<std::uint64_t>(delivered), c.busy);
            now += std::chrono::milliseconds(10);
        }
        EXPECT_GE(pacer.Window(), c.least);
        EXPECT_LE(pacer.Window(), c.most);
        if (!c.busy)
            EXPECT_EQ(pacer.Rate(), 0.0) << "an idle link says nothing of its rate";
    }
}

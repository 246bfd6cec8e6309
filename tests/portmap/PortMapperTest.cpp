// The port mapper against the test routers on loopback: UPnP first, NAT-PMP
// when no UPnP gateway answers, one line when neither does or when the
// router's own outside address is private, and the mapping renewed and
// removed again.

#include "FakeRouters.h"
#include "portmap/PortMapper.h"
#include "support/Lane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace portmap;
using namespace portmaptest;

namespace
{

// The expectations below also spell this port out as text, so both must change together.
constexpr std::uint16_t kPort = 47701;

// Polls every 10 ms on the calling thread. The condition is tested before the clock, so one that
// already holds succeeds at once, and it runs with no lock held, so it may take locks of its own.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 8000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Options that point the mapper at the given places only: an SSDP target
// and a NAT-PMP gateway (either may be an address where nothing listens).
MapperOptions PointedAt(const std::string &ssdpTarget, const std::string &natPmpGateway)
{
    MapperOptions options;
    options.ssdpTarget = ssdpTarget;
    options.natPmpGateway = natPmpGateway;
    // Short, so that a test in which nobody answers still ends quickly.
    options.answerWaitMs = 400;
    options.leaseSeconds = 2; // renewed every second
    return options;
}

// Every status the mapper reported, in order.
class Statuses
{
public:
    // The returned function keeps a pointer to this object, so a Statuses must outlive the mapper
    // it listens to. The tests declare it first, which destroys it last.
    PortMapper::Listener Listener()
    {
        return [this](const MapStatus &status) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(status);
        };
    }
    // The first report after the mapper stopped asking.
    MapStatus Outcome()
    {
        // Returned as constructed when no final report comes in time; the caller's check of the
        // state has to catch that.
        MapStatus outcome;
        WaitFor([&] {
            std::lock_guard lock(m_mutex);
            // Scans from the oldest report, so a second call returns the same first outcome again.
            // After a second Map or a renewal, tests must look at Last or the mapper's Current
            // instead.
            for (const MapStatus &status : m_seen)
                if (status.state != MapState::Asking && status.state != MapState::Idle) {
                    outcome = status;
                    return true;
                }
            return false;
        });
        return outcome;
    }
    // Taken before a new request, the count tells later reports from those already there.
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }
    MapStatus Last()
    {
        std::lock_guard lock(m_mutex);
        return m_seen.empty() ? MapStatus{} : m_seen.back();
    }

private:
    std::mutex m_mutex;
    std::vector<MapStatus> m_seen;
};

// An SSDP target where these tests start no gateway: FakeIgd listens on a port the kernel picks
// and tells it only through SsdpTarget.
std::string Nowhere(const nptest::Lane &lane)
{
    return lane.bind + ":1900";
}

} // namespace

// Follows one mapping through its life at a UPnP gateway: granted, renewed, dropped and taken
// again at once, removed, and finally removed by the mapper's destructor. The order matters,
// because each stage's counts build on the one before.
TEST(PortMapperTest, UpnpMapsRenewsAndRemovesTheMapping)
{
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    const nptest::Lane noNatPmp = nptest::Lane::ForCurrentTest(1);
    FakeIgd igd(lane.bind, "203.0.113.7");
    Statuses statuses;
    // Held by pointer so that the test can destroy the mapper while the gateway and the recorded
    // statuses are still there to be checked.
    auto mapper = std::make_unique<PortMapper>(PointedAt(igd.SsdpTarget(), noNatPmp.bind), statuses.Listener());
    mapper->Map(kPort);

    const MapStatus mapped = statuses.Outcome();
    ASSERT_EQ(mapped.state, MapState::Mapped) << mapped.Line();
    EXPECT_EQ(mapped.via, Protocol::Upnp);
    EXPECT_EQ(mapped.outsideAddress, "203.0.113.7");
    EXPECT_EQ(mapped.outsidePort, kPort);
    EXPECT_NE(mapped.Line().find("203.0.113.7:47701"), std::string::npos) << mapped.Line();
    // Checked right after the first grant, before the renewal due a second later can raise the
    // count.
    ASSERT_EQ(igd.Count("AddPortMapping"), 1);
    const auto calls = igd.Calls();
    // Searched for by name, since the mapper may ask for status and outside address before it adds
    // anything.
    const auto add = std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.action == "AddPortMapping"; });
    EXPECT_EQ(add->args.at("NewProtocol"), "UDP");
    EXPECT_EQ(add->args.at("NewExternalPort"), "47701");
    EXPECT_EQ(add->args.at("NewInternalPort"), "47701");
    // The lease asked for is leaseSeconds from PointedAt, passed through in seconds.
    EXPECT_EQ(add->args.at("NewLeaseDuration"), "2");
    EXPECT_FALSE(add->args.at("NewInternalClient").empty());

    // Renewed before the two-second lease runs out, and more than once.
    EXPECT_TRUE(WaitFor([&] { return igd.Count("AddPortMapping") >= 3; }, 6000));
    // Renewing repeats the add and must not delete the mapping in between, which would leave a gap
    // for players outside.
    EXPECT_EQ(igd.Count("DeletePortMapping"), 0);

    // Left and hosted again at once: whether or not the mapping went in
    // between, the new session hears where it is reached.
    const std::size_t heard = statuses.Count();
    mapper->Unmap();
    mapper->Map(kPort);
    EXPECT_TRUE(WaitFor([&] { return statuses.Count() > heard && statuses.Last().state == MapState::Mapped; }));
    // Either 0 or 1, depending on whether the removal ran before the new request; the later checks
    // therefore count from here.
    const int deletedInBetween = igd.Count("DeletePortMapping");

    mapper->Unmap();
    ASSERT_TRUE(WaitFor([&] { return igd.Count("DeletePortMapping") == deletedInBetween + 1; }));
    // With the delete just counted, it must also be the latest call: nothing may be renewed after
    // the mapping is given up.
    const auto deleted = igd.Calls().back();
    EXPECT_EQ(deleted.action, "DeletePortMapping");
    EXPECT_EQ(deleted.args.at("NewExternalPort"), "47701");
    EXPECT_EQ(deleted.args.at("NewProtocol"), "UDP");
    EXPECT_TRUE(WaitFor([&] { return mapper->Current().state == MapState::Idle; }));

    // Hosting again maps again; a program that ends removes its mapping.
    mapper->Map(kPort);
    // Asks the mapper itself, as Outcome would return the very first grant again.
    ASSERT_TRUE(WaitFor([&] { return mapper->Current().state == MapState::Mapped; }));
    const int added = igd.Count("AddPortMapping");
    mapper.reset();
    // Checked without waiting, so the destructor has to finish the removal before it returns. With
    // the one after the second Unmap, that makes two since deletedInBetween.
    EXPECT_EQ(igd.Count("DeletePortMapping"), deletedInBetween + 2);
    EXPECT_EQ(igd.Count("AddPortMapping"), added);
}

// The UPnP search goes to a place where nobody answers, so the mapping has to come from the
// NAT-PMP gateway.
TEST(PortMapperTest, WithoutUpnpNatPmpMapsAndRemovesTheMapping)
{
    const nptest::Lane gateway = nptest::Lane::ForCurrentTest();
    const nptest::Lane noUpnp = nptest::Lane::ForCurrentTest(1);
    // The granted port differs from the requested one, which shows that the reported port is the
    // router's answer and not an echo of kPort.
    FakeNatPmp natPmp(gateway.bind, "198.51.100.20", 50000); // another port outside
    // NAT-PMP has a fixed port; if it can't be bound here, the test stops instead of failing later
    // as though the mapper were wrong.
    ASSERT_TRUE(natPmp.Listening());
    Statuses statuses;
    PortMapper mapper(PointedAt(Nowhere(noUpnp), gateway.bind), statuses.Listener());
    mapper.Map(kPort);

    const MapStatus mapped = statuses.Outcome();
    ASSERT_EQ(mapped.state, MapState::Mapped) << mapped.Line();
    EXPECT_EQ(mapped.via, Protocol::NatPmp);
    EXPECT_EQ(mapped.outsideAddress, "198.51.100.20");
    EXPECT_EQ(mapped.outsidePort, 50000);
    ASSERT_FALSE(natPmp.Mappings().empty());
    EXPECT_EQ(natPmp.Mappings()[0].privatePort, kPort);
    EXPECT_EQ(natPmp.Mappings()[0].lifetime, 2u);

    mapper.Unmap();
    // NAT-PMP has no delete request: removal is the same mapping request with lifetime 0. Renewals
    // may have been recorded before it, so the last entry is the one to watch.
    ASSERT_TRUE(WaitFor([&] { return natPmp.Mappings().back().lifetime == 0; }));
    EXPECT_EQ(natPmp.Mappings().back().privatePort, kPort);
    EXPECT_TRUE(WaitFor([&] { return mapper.Current().state == MapState::Idle; }));
}

TEST(PortMapperTest, WithoutAnyRouterItSaysSoInOneLine)
{
    const nptest::Lane nobody = nptest::Lane::ForCurrentTest();
    Statuses statuses;
    // Both protocols point at the same empty address, so each has to run out its wait before the
    // outcome is reported.
    PortMapper mapper(PointedAt(Nowhere(nobody), nobody.bind), statuses.Listener());
    mapper.Map(kPort);
    const MapStatus outcome = statuses.Outcome();
    EXPECT_EQ(outcome.state, MapState::NoRouter);
    EXPECT_EQ(outcome.Line(), "No router answered (UPnP, NAT-PMP); to be joined from outside, forward UDP port "
                              "47701 by hand.");
    // One attempt per Map: nothing more is tried until the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The state must still be final after the pause; a retry would have reported Asking again by
    // now.
    EXPECT_EQ(statuses.Last().state, MapState::NoRouter);
}

// When the router's own outside address can't be reached from the Internet, a mapping there would
// be useless. The mapper must find that out by asking for the address first, and request no
// mapping at all.
TEST(PortMapperTest, APrivateOrSharedOutsideAddressMapsNothingAndSaysWhy)
{
    struct Case {
        bool upnp;
        const char *outside;
        const char *said;
    };
    const Case cases[] = {
        {true, "100.72.1.9", "100.72.1.9 is itself carrier-grade"},
        {true, "192.168.1.20", "192.168.1.20 is itself private"},
        {false, "10.0.0.138", "10.0.0.138 is itself private"},
        {false, "100.64.0.1", "100.64.0.1 is itself carrier-grade"},
        {true, "0.0.0.0", "has no outside address"},
    };
    // Each case takes two lanes, one for the router and one left empty, so the five cases use 0 to
    // 9 and never meet on an address.
    unsigned lane = 0;
    for (const Case &c : cases) {
        const nptest::Lane router = nptest::Lane::ForCurrentTest(lane++);
        const nptest::Lane nobody = nptest::Lane::ForCurrentTest(lane++);
        std::unique_ptr<FakeIgd> igd;
        std::unique_ptr<FakeNatPmp> natPmp;
        if (c.upnp)
            igd = std::make_unique<FakeIgd>(router.bind, c.outside);
        else
            natPmp = std::make_unique<FakeNatPmp>(router.bind, c.outside);
        Statuses statuses;
        // Only the protocol under test has a router behind it; the other is sent to the empty
        // lane, so the outcome can't come from there.
        PortMapper mapper(PointedAt(igd ? igd->SsdpTarget() : Nowhere(nobody), natPmp ? router.bind : nobody.bind),
                          statuses.Listener());
        mapper.Map(kPort);
        const MapStatus outcome = statuses.Outcome();
        EXPECT_EQ(outcome.state, MapState::PrivateOutside) << c.outside;
        EXPECT_NE(outcome.Line().find(c.said), std::string::npos) << outcome.Line();
        EXPECT_EQ(outcome.Line().find('\n'), std::string::npos);
        // The fake would have granted a mapping, so an empty record proves the mapper held back by
        // itself.
        if (igd) {
            EXPECT_EQ(igd->Count("AddPortMapping"), 0) << c.outside;
        } else {
            EXPECT_TRUE(natPmp->Mappings().empty()) << c.outside;
        }
    }
}

TEST(PortMapperTest, AUpnpRefusalFallsBackToNatPmpOrIsReported)
{
    const nptest::Lane upnp = nptest::Lane::ForCurrentTest();
    const nptest::Lane natPmpLane = nptest::Lane::ForCurrentTest(1);
    const nptest::Lane nobody = nptest::Lane::ForCurrentTest(2);
    FakeIgd igd(upnp.bind, "203.0.113.7");
    // Stays in force for both blocks below; only the NAT-PMP side changes between them.
    igd.RefuseMappings(718); // the port is forwarded to another computer already

    {
        Statuses statuses;
        // Nobody answers NAT-PMP here, so the UPnP refusal is what remains to report, with its
        // error number for the user.
        PortMapper mapper(PointedAt(igd.SsdpTarget(), nobody.bind), statuses.Listener());
        mapper.Map(kPort);
        const MapStatus outcome = statuses.Outcome();
        EXPECT_EQ(outcome.state, MapState::Refused);
        EXPECT_NE(outcome.Line().find("UPnP error 718"), std::string::npos) << outcome.Line();
    }
    {
        FakeNatPmp natPmp(natPmpLane.bind, "203.0.113.7");
        Statuses statuses;
        // The same refusal, but now the second protocol grants the port. Declared after the
        // gateway, the mapper is destroyed first and can still send its removal to it.
        PortMapper mapper(PointedAt(igd.SsdpTarget(), natPmpLane.bind), statuses.Listener());
        mapper.Map(kPort);
        const MapStatus outcome = statuses.Outcome();
        EXPECT_EQ(outcome.state, MapState::Mapped) << outcome.Line();
        EXPECT_EQ(outcome.via, Protocol::NatPmp);
    }
    // Both mappers are gone by now, so a removal sent while ending would be counted too.
    EXPECT_EQ(igd.Count("DeletePortMapping"), 0); // it granted nothing
}

TEST(PortMapperTest, OnlyPublicAddressesCountAsOutside)
{
    struct Case {
        const char *address;
        bool isPublic;
        bool carrierGrade;
    };
    const Case cases[] = {
        {"203.0.113.7", true, false},    {"8.8.8.8", true, false},         {"100.63.255.255", true, false},
        {"100.64.0.0", false, true},     {"100.127.255.255", false, true}, {"100.128.0.0", true, false},
        {"10.1.2.3", false, false},      {"172.15.255.255", true, false},  {"172.16.0.1", false, false},
        {"172.31.255.255", false, false}, {"172.32.0.0", true, false},     {"192.168.0.1", false, false},
        {"192.169.0.1", true, false},    {"127.0.0.1", false, false},      {"169.254.3.4", false, false},
        {"0.0.0.0", false, false},       {"224.0.0.1", false, false},      {"255.255.255.255", false, false},
        {"", false, false},              {"router", false, false},         {"1.2.3", false, false},
        {"2001:db8::1", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsPublicAddress(c.address), c.isPublic) << c.address;
        EXPECT_EQ(IsCarrierGradeAddress(c.address), c.carrierGrade) << c.address;
    }
}

// Covers both ways to interrupt a search: Unmap followed by destruction, and destruction alone.
TEST(PortMapperTest, EndingTheSessionOrTheProgramCutsASearchShort)
{
    const nptest::Lane nobody = nptest::Lane::ForCurrentTest();
    MapperOptions patient = PointedAt(Nowhere(nobody), nobody.bind);
    // Twice the 15 seconds allowed below, so a mapper that sits out its wait can't pass by luck.
    patient.answerWaitMs = 30000;
    for (const bool unmapFirst : {true, false}) {
        Statuses statuses;
        auto mapper = std::make_unique<PortMapper>(patient, statuses.Listener());
        mapper->Map(kPort);
        // Makes sure a search is really under way; stopped earlier, the mapper would have nothing
        // to cut short.
        ASSERT_TRUE(WaitFor([&] { return mapper->Current().state == MapState::Asking; }));
        const auto start = std::chrono::steady_clock::now();
        if (unmapFirst) {
            mapper->Unmap();
            EXPECT_TRUE(WaitFor([&] { return mapper->Current().state == MapState::Idle; }, 15000));
        }
        // The destructor is inside the measured time, so a thread still waiting for an answer
        // would show up here.
        mapper.reset();
        // Far less than the wait for an answer: the search ended early.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << unmapFirst;
    }
}

TEST(PortMapperTest, AMappingTheRouterNoLongerRenewsIsNotShownAsKept)
{
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    const nptest::Lane noNatPmp = nptest::Lane::ForCurrentTest(1);
    FakeIgd igd(lane.bind, "203.0.113.7");
    Statuses statuses;
    PortMapper mapper(PointedAt(igd.SsdpTarget(), noNatPmp.bind), statuses.Listener());
    mapper.Map(kPort);
    // The mapping must be in place before the gateway starts refusing; otherwise the first request
    // would fail and no renewal would be tested.
    ASSERT_EQ(statuses.Outcome().state, MapState::Mapped);

    // The port now goes to another computer: the renewal fails, one fresh
    // attempt is made, and its refusal replaces the outside address.
    igd.RefuseMappings(718);
    // Read from Current, because Outcome would keep returning the earlier grant. The renewal comes
    // after about a second, so six leave room for it and the fresh attempt.
    EXPECT_TRUE(WaitFor([&] { return mapper.Current().state == MapState::Refused; }, 6000))
        << mapper.Current().Line();
    // The old address must go along with the state, or a host would still pass on an address that
    // no longer leads to it.
    EXPECT_TRUE(mapper.Current().outsideAddress.empty());
}

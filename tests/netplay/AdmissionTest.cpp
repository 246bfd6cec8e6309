// Who gets into a session: its password proved by the key exchange over
// real sockets on loopback, the pace of wrong passwords, the addresses a
// host sends away, and what of a password a captured session shows.

#include "RawPeer.h"
#include "Worlds.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/HostAdmission.h"
#include "netplay/JoinGate.h"
#include "netplay/KeyExchange.h"
#include "netplay/Wire.h"
#include "relay/core/UdpRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace nptest;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr char kPassword[] = "Lantern-Quay-7";

struct PasswordHost {
    explicit PasswordHost(netplay::ServiceOptions options = {}, std::string password = kPassword)
    {
        world.options = options;
        host = world.NewHost("hana");
        EXPECT_EQ(host->Initialize(world.HostInit()), DP_OK);
        EXPECT_EQ(host->Host("studio", 10, 0, password), DP_OK);
        std::vector<unsigned char> buffer(512);
        DWORD size = buffer.size();
        EXPECT_EQ(host->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
        std::memcpy(&desc, buffer.data(), sizeof desc);
    }
    EnetWorld world;
    std::unique_ptr<Participant> host;
    DPSESSIONDESC2 desc{};
};

// A peer that asks to join and waits for the host's first word about it:
// its share of the keys, or its refusal.
struct Asker {
    explicit Asker(const std::string &from = {}) : raw(from) {}
    // Says goodbye, so that the host frees its place at once (it keeps
    // only a few connections from one address).
    ~Asker()
    {
        if (raw.m_peer != nullptr) {
            enet_peer_disconnect_now(raw.m_peer, 0);
            enet_host_flush(raw.m_host);
        }
    }
    RawPeer raw;
    bool Ask(const PasswordHost &h, const std::string &password = kPassword)
    {
        if (!raw.Connect(h.world.lane.bind, h.world.lane.port))
            return false;
        raw.RequestJoin(h.desc.guidInstance, kAppGuid, password);
        return Await({netplay::wire::Kind::KeyShare, netplay::wire::Kind::JoinRefuse});
    }
    bool Await(std::initializer_list<netplay::wire::Kind> kinds)
    {
        return raw.Await([&](const ENetEvent &ev) {
            for (auto kind : kinds)
                if (RawPeer::IsKind(ev, kind))
                    return true;
            return false;
        });
    }
    netplay::wire::Kind LastKind() const { return static_cast<netplay::wire::Kind>(raw.packets.back()[0]); }
    // The keys from the host's share just received; the confirmation, sealed.
    std::string SealedConfirm()
    {
        const auto share = netplay::wire::Decode<netplay::wire::KeyShare>(raw.packets.back().data(),
                                                                          raw.packets.back().size());
        const auto keys = netplay::kx::FinishJoiner(*raw.half, raw.m_password, raw.m_instance, share->share);
        raw.seal.Start(*keys, false);
        return raw.seal.Sealed(netplay::wire::Encode(netplay::wire::JoinConfirm{keys->joinerConfirm}));
    }
    // The host's answer to what was sent last: DP_OK for an acceptance.
    HRESULT Verdict()
    {
        if (!Await({netplay::wire::Kind::JoinAccept, netplay::wire::Kind::JoinRefuse}))
            return DPERR_TIMEOUT;
        if (LastKind() == netplay::wire::Kind::JoinAccept)
            return DP_OK;
        return netplay::wire::Decode<netplay::wire::JoinRefuse>(raw.packets.back().data(),
                                                                raw.packets.back().size())
            ->result;
    }
};

} // namespace

TEST(JoinGate, WrongPasswordsAreSpacedThenPausedAndARightOneClearsThem)
{
    netplay::JoinGate gate({std::chrono::milliseconds(1000), 10, std::chrono::milliseconds(60000)});
    const auto t0 = Clock::time_point() + std::chrono::hours(1);
    constexpr std::uint32_t kAddress = 0x0100007F;
    constexpr std::uint32_t kNeighbour = 0x0200007F;
    EXPECT_EQ(gate.NextTry(kAddress, t0), t0);
    auto now = t0;
    for (int i = 1; i <= 10; ++i) {
        EXPECT_FALSE(gate.IsPaused(kAddress, now)) << i;
        now = gate.NextTry(kAddress, now);
        gate.Failed(kAddress, now);
        if (i < 10) {
            EXPECT_EQ(gate.NextTry(kAddress, now), now + std::chrono::seconds(1)) << i;
        }
    }
    EXPECT_TRUE(gate.IsPaused(kAddress, now + std::chrono::seconds(59)));
    EXPECT_FALSE(gate.IsPaused(kAddress, now + std::chrono::seconds(60)));
    EXPECT_EQ(gate.NextTry(kNeighbour, now), now); // another address is not held back
    gate.Failed(kAddress, now + std::chrono::seconds(60)); // the eleventh pauses again
    EXPECT_TRUE(gate.IsPaused(kAddress, now + std::chrono::seconds(61)));
    gate.Succeeded(kAddress);
    EXPECT_FALSE(gate.IsPaused(kAddress, now + std::chrono::seconds(61)));
    EXPECT_EQ(gate.NextTry(kAddress, now), now);
}

TEST(JoinGate, BarsAreBounded)
{
    netplay::JoinGate gate;
    for (std::uint32_t a = 1; a <= netplay::JoinGate::kMaxBars; ++a)
        ASSERT_TRUE(gate.Bar(a));
    EXPECT_FALSE(gate.Bar(0xFFFF));
    EXPECT_TRUE(gate.Bar(1)); // already there
    EXPECT_EQ(gate.BarCount(), netplay::JoinGate::kMaxBars);
    gate.LiftBars();
    EXPECT_FALSE(gate.IsBarred(1));
}

TEST(EnetAdmission, TheRightPasswordJoinsAndAWrongOneOrNoneIsRefused)
{
    netplay::ServiceOptions quick;
    quick.passwordRetryMs = 20;
    PasswordHost h(quick);
    EXPECT_NE(h.desc.dwFlags & DPSESSION_PASSWORDREQUIRED, 0u);

    auto guest = h.world.NewJoiner("aki");
    ASSERT_EQ(guest->Initialize(h.world.HostText()), DP_OK);
    const auto found = guest->Search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found.front().session.flags & DPSESSION_PASSWORDREQUIRED, 0u) << "the search tells";

    const struct {
        const char *what;
        std::string password;
        HRESULT expected;
    } cases[] = {
        {"wrong", "lantern-quay-7", DPERR_INVALIDPASSWORD},
        {"none", "", DPERR_INVALIDPASSWORD},
        {"one byte short", std::string(kPassword).substr(1), DPERR_INVALIDPASSWORD},
        {"right", kPassword, DP_OK},
    };
    for (const auto &c : cases) {
        auto j = h.world.NewJoiner(c.what);
        EXPECT_EQ(j->Join(h.world.HostText(), c.password), c.expected) << c.what;
        if (c.expected == DP_OK) {
            EXPECT_TRUE(h.host->WaitFor([&] { return h.host->CountSystem(DPSYS_CREATEPLAYERORGROUP, j->id) == 1; }));
        }
    }
}

TEST(EnetAdmission, AConfirmationFromAnotherJoinACutOneOrAnotherPacketIsAWrongPassword)
{
    netplay::ServiceOptions quick;
    quick.passwordRetryMs = 20;
    PasswordHost h(quick);

    Asker first;
    ASSERT_TRUE(first.Ask(h));
    ASSERT_EQ(first.LastKind(), netplay::wire::Kind::KeyShare);
    const std::string oldConfirm = first.SealedConfirm();
    first.raw.SendRaw(oldConfirm);
    EXPECT_EQ(first.Verdict(), DP_OK);

    Asker replayer;
    ASSERT_TRUE(replayer.Ask(h));
    ASSERT_EQ(replayer.LastKind(), netplay::wire::Kind::KeyShare);
    replayer.raw.SendRaw(oldConfirm);
    EXPECT_EQ(replayer.Verdict(), DPERR_INVALIDPASSWORD);

    Asker cutter;
    ASSERT_TRUE(cutter.Ask(h));
    const std::string confirm = cutter.SealedConfirm();
    cutter.raw.SendRaw(confirm.substr(0, confirm.size() - 1));
    EXPECT_EQ(cutter.Verdict(), DPERR_INVALIDPASSWORD);

    // Another packet in place of the confirmation, sealed with the right
    // keys, confirms nothing either.
    Asker talker;
    ASSERT_TRUE(talker.Ask(h));
    talker.SealedConfirm();
    talker.raw.Send(netplay::wire::Encode(netplay::wire::CreatePlayer{1, "sneak"}));
    EXPECT_EQ(talker.Verdict(), DPERR_INVALIDPASSWORD);
}

TEST(EnetAdmission, WrongPasswordsFromOneAddressAreSpacedAndTheEleventhInARowIsPaused)
{
    netplay::ServiceOptions o;
    o.passwordRetryMs = 150;
    PasswordHost h(o);

    // Ten wrong answers, each as soon as the host lets it be given.
    Clock::time_point lastFailure;
    for (int i = 1; i <= 10; ++i) {
        Asker a;
        ASSERT_TRUE(a.Ask(h, "guess")) << i;
        ASSERT_EQ(a.LastKind(), netplay::wire::Kind::KeyShare) << i;
        const auto challenged = Clock::now();
        if (i > 1) {
            EXPECT_GE(challenged - lastFailure, std::chrono::milliseconds(140)) << "try " << i << " came too soon";
        }
        a.raw.SendRaw(a.SealedConfirm());
        EXPECT_EQ(a.Verdict(), DPERR_INVALIDPASSWORD) << i;
        lastFailure = Clock::now();
    }
    // The eleventh is refused without the host's share, even with the right
    // password, and the user is told to wait.
    Asker eleventh;
    ASSERT_TRUE(eleventh.Ask(h));
    ASSERT_EQ(eleventh.LastKind(), netplay::wire::Kind::JoinRefuse);
    auto j = h.world.NewJoiner("aki");
    EXPECT_EQ(j->Join(h.world.HostText(), kPassword), DPERR_TRYLATER);
}

TEST(EnetAdmission, ASessionWithoutPasswordIsJoinedAsBefore)
{
    PasswordHost h({}, "");
    EXPECT_EQ(h.desc.dwFlags & DPSESSION_PASSWORDREQUIRED, 0u);
    Asker a;
    ASSERT_TRUE(a.Ask(h, ""));
    ASSERT_EQ(a.LastKind(), netplay::wire::Kind::KeyShare) << "the keys at once, no wait";
    a.raw.SendRaw(a.SealedConfirm());
    EXPECT_EQ(a.Verdict(), DP_OK);
    // A joiner that brings a password anyway joins all the same.
    auto j = h.world.NewJoiner("aki");
    EXPECT_EQ(j->Join(h.world.HostText(), "unused"), DP_OK);
}

TEST(EnetAdmission, AParticipantSentAwayIsCutOffAndKeptOutUntilTheBarsAreLifted)
{
    netplay::ServiceOptions o;
    o.sentAwayGraceMs = 200;
    PasswordHost h(o, "");
    auto a = h.world.NewJoiner("aki");
    ASSERT_EQ(a->Join(h.world.HostText()), DP_OK);
    ASSERT_TRUE(h.host->WaitFor([&] { return h.host->CountSystem(DPSYS_CREATEPLAYERORGROUP, a->id) == 1; }));

    netplay::IHostAdmission *admission = netplay::HostAdmissionOf(h.host->dp);
    ASSERT_NE(admission, nullptr);
    EXPECT_EQ(admission->BarPlayer(h.host->id), DPERR_INVALIDPLAYER) << "not one's own";
    EXPECT_EQ(netplay::HostAdmissionOf(a->dp)->BarPlayer(h.host->id), DPERR_ACCESSDENIED) << "only the host";
    ASSERT_EQ(admission->BarPlayer(a->id), DP_OK);
    EXPECT_EQ(admission->BarCount(), 1u);
    // It does not leave by itself here: the host cuts it off.
    EXPECT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 4000));
    EXPECT_TRUE(h.host->WaitFor([&] { return h.host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id) == 1; }));

    // Every joiner here comes from the same address.
    auto back = h.world.NewJoiner("aki again");
    EXPECT_EQ(back->Join(h.world.HostText()), DPERR_ACCESSDENIED);
    ASSERT_EQ(admission->LiftBars(), DP_OK);
    EXPECT_EQ(admission->BarCount(), 0u);
    auto again = h.world.NewJoiner("aki at last");
    EXPECT_EQ(again->Join(h.world.HostText()), DP_OK);
}

TEST(EnetAdmission, NothingOfThePasswordCrossesTheWire)
{
    netplay::ServiceOptions quick;
    quick.passwordRetryMs = 20;
    PasswordHost h(quick);
    const Lane lane = h.world.lane;
    const std::string relayAddress = lane.Sibling(1);
    udprelay::UdpRelay relay(*udprelay::ParseEndpoint(relayAddress + ":" + std::to_string(lane.port)),
                             *udprelay::ParseEndpoint(lane.hostText), {});
    ASSERT_TRUE(relay.Open());
    std::mutex captureLock;
    std::vector<std::string> datagrams;
    relay.SetTap([&](bool, const char *data, std::size_t size) {
        std::lock_guard lock(captureLock);
        datagrams.emplace_back(data, size);
    });
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop)
            relay.Poll(10);
    });

    const std::string through = relayAddress + ":" + std::to_string(lane.port);
    auto right = h.world.NewJoiner("aki");
    EXPECT_EQ(right->Join(through, kPassword), DP_OK);
    auto wrong = h.world.NewJoiner("bun");
    // A near miss says nothing of the password either.
    EXPECT_EQ(wrong->Join(through, std::string(kPassword) + "x"), DPERR_INVALIDPASSWORD);
    EXPECT_TRUE(h.host->WaitFor([&] { return h.host->CountSystem(DPSYS_CREATEPLAYERORGROUP, right->id) == 1; }));
    stop = true;
    pump.join();

    // The password, and any four bytes of it in a row.
    const std::string password = kPassword;
    std::vector<std::string> pieces{password};
    for (std::size_t i = 0; i + 4 <= password.size(); ++i)
        pieces.push_back(password.substr(i, 4));
    std::lock_guard lock(captureLock);
    ASSERT_GT(datagrams.size(), 10u);
    for (std::size_t d = 0; d < datagrams.size(); ++d)
        for (const std::string &piece : pieces)
            EXPECT_EQ(datagrams[d].find(piece), std::string::npos) << "datagram " << d << " holds \"" << piece << "\"";
}

namespace
{
// Keeps `perAddress` connections from each of `addresses` open and idle
// (never asking to join), connecting again whenever the host drops one,
// until stopped.
class IdleCrowd
{
public:
    IdleCrowd(const Lane &lane, int addresses, int perAddress)
    {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < perAddress; ++i)
                m_peers.push_back(std::make_unique<RawPeer>(lane.Sibling(10 + a)));
        m_thread = std::thread([this, lane] {
            while (!m_stop) {
                for (auto &p : m_peers) {
                    if (p->m_peer == nullptr || p->m_peer->state == ENET_PEER_STATE_DISCONNECTED) {
                        ENetAddress address{};
                        enet_address_set_host_ip(&address, lane.bind.c_str());
                        address.port = lane.port;
                        p->m_peer =
                            enet_host_connect(p->m_host, &address, 1, netplay::wire::kProtocolVersion);
                        ++knocks;
                    }
                    ENetEvent ev;
                    while (enet_host_service(p->m_host, &ev, 0) > 0)
                        if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                            enet_packet_destroy(ev.packet);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~IdleCrowd()
    {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<int> knocks{0};

private:
    std::vector<std::unique_ptr<RawPeer>> m_peers;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One wrong guess from `from`: the host's verdict.
HRESULT Guess(const PasswordHost &h, const std::string &from)
{
    Asker a(from);
    if (!a.Ask(h, "guess"))
        return DPERR_TIMEOUT;
    if (a.LastKind() == netplay::wire::Kind::JoinRefuse)
        return netplay::wire::Decode<netplay::wire::JoinRefuse>(a.raw.packets.back().data(),
                                                                a.raw.packets.back().size())
            ->result;
    a.raw.SendRaw(a.SealedConfirm());
    return a.Verdict();
}
} // namespace

// What more addresses cannot do: hold the connections newcomers need, or
// buy more password guesses.
TEST(EnetAdmission, CrowdsAndGuessesFromManyAddressesLeaveRoomForANewcomer)
{
    netplay::ServiceOptions o;
    o.passwordFailuresPerMinute = 5;
    o.passwordSlowedSpacingMs = 200;
    o.passwordSlowedMaxWaitMs = 1000;
    PasswordHost h(o);
    auto admission = netplay::HostAdmissionOf(h.host->dp);

    {
        // 16 addresses with 8 idle connections each, knocking again as
        // soon as they are dropped: every connection the host has.
        IdleCrowd crowd(h.world.lane, 16, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto newcomer = h.world.NewJoiner("aki");
        EXPECT_EQ(newcomer->Join(h.world.HostText(), kPassword), DP_OK) << "kept out by idle connections";
        EXPECT_GT(crowd.knocks.load(), 128) << "the crowd kept knocking";
    }

    // Wrong guesses, each from an address of its own: past the session's
    // budget every one waits its turn, whatever its address.
    const auto start = Clock::now();
    Clock::time_point slowedFrom;
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(Guess(h, h.world.lane.Sibling(40 + i)), DPERR_INVALIDPASSWORD) << i;
        if (i == 5)
            slowedFrom = Clock::now();
    }
    EXPECT_GE(Clock::now() - slowedFrom, std::chrono::milliseconds(7 * 200))
        << "eight slowed tries, 200 ms apart";
    EXPECT_LT(slowedFrom - start, std::chrono::milliseconds(1500)) << "the first ones are not slowed";
    EXPECT_TRUE(admission->PasswordsSlowed()) << "the host says so";

    // Many at once: those that would wait too long are told to come back.
    std::vector<std::unique_ptr<Asker>> burst;
    for (int i = 0; i < 10; ++i) {
        burst.push_back(std::make_unique<Asker>(h.world.lane.Sibling(60 + i)));
        ASSERT_TRUE(burst.back()->raw.Connect(h.world.lane.bind, h.world.lane.port));
        burst.back()->raw.RequestJoin(h.desc.guidInstance, kAppGuid, "guess");
    }
    int later = 0;
    for (auto &a : burst)
        if (a->Await({netplay::wire::Kind::KeyShare, netplay::wire::Kind::JoinRefuse}) &&
            a->LastKind() == netplay::wire::Kind::JoinRefuse)
            ++later;
    EXPECT_GE(later, 4) << "a second's worth of turns at most";
    burst.clear();

    // The right password still gets in (after its turn).
    auto newcomer = h.world.NewJoiner("bun");
    EXPECT_EQ(newcomer->Join(h.world.HostText(), kPassword), DP_OK);
}

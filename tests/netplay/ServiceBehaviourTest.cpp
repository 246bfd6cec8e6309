// What every implementation of the session service must do alike: the
// network service on loopback and the in-process stand-in run the same
// cases, so that the engine's tests over the stand-in hold on the network.

#include "Worlds.h"

#include <gtest/gtest.h>

#include <thread>

using namespace nptest;

namespace
{

// GoogleTest builds a new fixture, and with it a new World, for each test and type. The
// participants are locals of the test bodies, so they go before the world they came from.
template <typename World> class ServiceBehaviour : public ::testing::Test
{
protected:
    // The predicate never holds, so the wait runs its full World::kQuietMs while late messages
    // still come into p's log. Checks that something did not arrive, or arrived just once, belong
    // after this call; made earlier, they could pass because the message was still on its way.
    void Quiet(Participant &p)
    {
        p.WaitFor([] { return false; }, World::kQuietMs);
    }
    // Three joiners, aki, bun and chika, join the session in that order.
    void JoinThree(std::unique_ptr<Participant> &a, std::unique_ptr<Participant> &b,
                   std::unique_ptr<Participant> &c)
    {
        a = world.NewJoiner("aki");
        b = world.NewJoiner("bun");
        c = world.NewJoiner("chika");
        // A fatal assertion in a helper returns from the helper alone, so callers wrap JoinThree
        // in ASSERT_NO_FATAL_FAILURE; without it a test would go on with a participant that had
        // not joined.
        for (Participant *p : {a.get(), b.get(), c.get()})
            ASSERT_EQ(p->Join(world.HostText()), DP_OK);
    }
    World world;
};

using Worlds = ::testing::Types<FakeWorld, EnetWorld>;
TYPED_TEST_SUITE(ServiceBehaviour, Worlds, WorldNames);

// The number starts at offset 4 and ends at a dash, so std::stoi on substr(4) reads it back:
// "msg-12-xxxxxxx" gives "12-xxxxxxx" and then 12.
std::string Numbered(int i)
{
    return "msg-" + std::to_string(i) + "-xxxxxxx";
}

// The returned record is a plain byte copy, so its lpszSessionNameA still points into buffer. The
// buffer must outlive the record, and a second call with the same buffer invalidates the first
// name.
DPSESSIONDESC2 CurrentDesc(IDirectPlay4A *dp, std::vector<unsigned char> &buffer)
{
    buffer.assign(512, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    DPSESSIONDESC2 d{};
    // On failure, also when 512 bytes are too few, the record stays zeroed and its name pointer
    // null, so test the name before reading it.
    if (dp->GetSessionDesc(buffer.data(), &size) == DP_OK)
        std::memcpy(&d, buffer.data(), sizeof d);
    return d;
}

} // namespace

TYPED_TEST(ServiceBehaviour, HostSearchJoinAndPlayerAnnouncements)
{
    auto host = OpenHost(this->world, 4);
    ASSERT_TRUE(host);

    auto searcher = this->world.NewJoiner("seeker");
    ASSERT_EQ(searcher->Initialize(this->world.HostText()), DP_OK);
    const auto found = searcher->Search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].session.name, "studio");
    EXPECT_EQ(found[0].session.application, kAppGuid);
    EXPECT_EQ(found[0].session.maxPlayers, 4u);
    EXPECT_EQ(found[0].currentPlayers, 1u);
    EXPECT_TRUE(found[0].session.flags & DPSESSION_KEEPALIVE);

    std::unique_ptr<Participant> a, b, c;
    ASSERT_NO_FATAL_FAILURE(this->JoinThree(a, b, c));

    // Everyone hears of every later player, nobody of itself or of those
    // who were there before it joined.
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    ASSERT_TRUE(b->WaitFor([&] { return b->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    // chika should hear of nobody, so there is no message to wait for; letting time pass is how
    // the test sees that none comes.
    this->Quiet(*c);
    struct Expect {
        Participant *who;
        std::vector<Participant *> announced;
    };
    // The expected totals are 3, 2, 1 and 0. The total alone would miss a wrong player, and the
    // check per player alone would miss an extra one, so both are made.
    for (const Expect &e :
         {Expect{host.get(), {a.get(), b.get(), c.get()}}, Expect{a.get(), {b.get(), c.get()}},
          Expect{b.get(), {c.get()}}, Expect{c.get(), {}}}) {
        EXPECT_EQ(e.who->Count([](const Received &r) { return r.sysType == DPSYS_CREATEPLAYERORGROUP; }),
                  e.announced.size())
            << e.who->name;
        for (Participant *p : e.announced)
            EXPECT_EQ(e.who->Count([&](const Received &r) {
                return r.sysType == DPSYS_CREATEPLAYERORGROUP && r.subject == p->id && r.data == p->name;
            }),
                      1u)
                << e.who->name << " about " << p->name;
    }

    // The last joiner knows the whole session, names and the host's flag.
    struct Row {
        DPID id;
        std::string name;
        DWORD flags;
    };
    std::vector<Row> rows;
    // The callback is a plain function pointer and cannot capture, so the rows travel through the
    // context pointer. Returning TRUE keeps the enumeration going, and Row copies the name while
    // the callback runs.
    ASSERT_EQ(c->dp->EnumPlayers(
                  nullptr,
                  [](DPID id, DWORD, const DPNAME *n, DWORD flags, void *ctx) -> BOOL {
                      static_cast<std::vector<Row> *>(ctx)->push_back({id, n->lpszShortNameA, flags});
                      return TRUE;
                  },
                  &rows, 0),
              DP_OK);
    ASSERT_EQ(rows.size(), 4u);
    for (const Row &r : rows) {
        const bool isHost = r.id == host->id;
        EXPECT_EQ(bool(r.flags & DPPLAYER_SESSIONHOST), isHost) << r.name;
        // DPPLAYER_LOCAL is relative to who asks: in the list chika gets, it marks chika and no
        // one else.
        EXPECT_EQ(bool(r.flags & DPPLAYER_LOCAL), r.id == c->id) << r.name;
    }
    DWORD flags = 0;
    ASSERT_EQ(a->dp->GetPlayerFlags(host->id, &flags), DP_OK);
    EXPECT_TRUE(flags & DPPLAYER_SESSIONHOST);
    // flags still holds the host's value here, so the call must overwrite it; if it left the
    // variable alone, the check below would fail.
    ASSERT_EQ(host->dp->GetPlayerFlags(b->id, &flags), DP_OK);
    EXPECT_FALSE(flags & DPPLAYER_SESSIONHOST);

    // A player that leaves is destroyed for all others.
    ASSERT_EQ(b->dp->DestroyPlayer(b->id), DP_OK);
    for (Participant *p : {host.get(), a.get(), c.get()})
        EXPECT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, b->id) == 1; }))
            << p->name;
}

TYPED_TEST(ServiceBehaviour, SendToAllAndToOneKeepsOrderAndLosesNothing)
{
    auto host = OpenHost(this->world, 10);
    ASSERT_TRUE(host);
    std::unique_ptr<Participant> a, b, c;
    ASSERT_NO_FATAL_FAILURE(this->JoinThree(a, b, c));
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));

    // Guaranteed and non-guaranteed messages interleaved on one channel:
    // the guaranteed ones all arrive, in order, stamped with their sender.
    constexpr int kCount = 400;
    for (int i = 0; i < kCount; ++i) {
        std::string m = Numbered(i);
        // Even numbers go guaranteed and odd ones not: of 400 messages, the 200 numbered 0, 2, 4
        // up to 398 must arrive. The length leaves out the terminating zero.
        ASSERT_EQ(a->dp->Send(a->id, DPID_ALLPLAYERS, i % 2 ? 0 : DPSEND_GUARANTEED, m.data(), m.size()),
                  DP_OK);
    }
    std::string privateLine = "for bun only";
    ASSERT_EQ(a->dp->Send(a->id, b->id, DPSEND_GUARANTEED, privateLine.data(), privateLine.size()), DP_OK);
    std::string fromHost = "from the host to chika";
    ASSERT_EQ(host->dp->Send(host->id, c->id, DPSEND_GUARANTEED, fromHost.data(), fromHost.size()), DP_OK);

    for (Participant *p : {host.get(), b.get(), c.get()}) {
        // This is a lower bound: 200 messages from aki may include odd ones while even ones are
        // still due, so Quiet has to follow before anything is counted exactly.
        ASSERT_TRUE(p->WaitFor([&] {
            return p->Count([&](const Received &r) { return r.sysType == 0 && r.from == a->id; }) >=
                   std::size_t(kCount / 2);
        })) << p->name;
        this->Quiet(*p);
        std::vector<std::string> guaranteed;
        for (const Received &r : p->Messages()) {
            // A message sent to DPID_ALLPLAYERS is handed over with the receiver's own id as its
            // target, so that id does not show it was a broadcast.
            EXPECT_NE(r.to, DPID_ALLPLAYERS);
            EXPECT_EQ(r.to, p->id);
            if (r.from == a->id && r.data.rfind("msg-", 0) == 0) {
                const int n = std::stoi(r.data.substr(4));
                if (n % 2 == 0)
                    guaranteed.push_back(r.data);
            }
        }
        ASSERT_EQ(guaranteed.size(), std::size_t(kCount / 2)) << p->name;
        // The guaranteed message at index i must be number 2 * i: index 3 holds message 6. A swap
        // shows here, a loss or duplicate in the count above.
        for (int i = 0; i < kCount / 2; ++i)
            EXPECT_EQ(guaranteed[i], Numbered(2 * i)) << p->name;
        EXPECT_EQ(p->Count([&](const Received &r) { return r.data == privateLine; }), p == b.get() ? 1u : 0u)
            << p->name;
        EXPECT_EQ(p->Count([&](const Received &r) { return r.data == fromHost && r.from == host->id; }),
                  p == c.get() ? 1u : 0u)
            << p->name;
    }
    // Nothing comes back to its sender.
    this->Quiet(*a);
    // Messages() leaves out system messages: aki has logged the announcement of chika by now, and
    // still the size must be 0.
    EXPECT_EQ(a->Messages().size(), 0u);

    // The largest allowed message arrives whole; its arrival needs a bigger
    // buffer than anything before.
    std::string big(kMaxSendSize, 'z');
    big[0] = 'B';
    // Taken just before the send, since earlier messages may have grown the buffer already and
    // must not count.
    const int regrowths = b->bufferRegrowths;
    ASSERT_EQ(a->dp->Send(a->id, b->id, DPSEND_GUARANTEED, big.data(), big.size()), DP_OK);
    ASSERT_TRUE(b->WaitFor([&] { return b->Count([&](const Received &r) { return r.data == big; }) == 1; }));
    EXPECT_GT(b->bufferRegrowths, regrowths);
}

TYPED_TEST(ServiceBehaviour, ChatReachesItsRecipientsButNeverItsSender)
{
    auto host = OpenHost(this->world, 10);
    ASSERT_TRUE(host);
    auto a = this->world.NewJoiner("aki");
    auto b = this->world.NewJoiner("bun");
    ASSERT_EQ(a->Join(this->world.HostText()), DP_OK);
    ASSERT_EQ(b->Join(this->world.HostText()), DP_OK);
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, b->id) == 1; }));

    std::string hello = "こんにちは all";
    DPCHAT toAll{sizeof(DPCHAT), 0, hello.data()};
    ASSERT_EQ(a->dp->SendChatMessage(a->id, DPID_ALLPLAYERS, DPSEND_GUARANTEED, &toAll), DP_OK);
    std::string whisper = "psst, aki";
    DPCHAT toOne{sizeof(DPCHAT), 0, whisper.data()};
    ASSERT_EQ(host->dp->SendChatMessage(host->id, a->id, DPSEND_GUARANTEED, &toOne), DP_OK);

    auto chats = [](Participant &p, const std::string &text) {
        return p.Count([&](const Received &r) { return r.sysType == DPSYS_CHAT && r.data == text; });
    };
    ASSERT_TRUE(host->WaitFor([&] { return chats(*host, hello) == 1; }));
    ASSERT_TRUE(b->WaitFor([&] { return chats(*b, hello) == 1; }));
    ASSERT_TRUE(a->WaitFor([&] { return chats(*a, whisper) == 1; }));
    // The expected lines are in, but the checks for zero below need this further wait, or a stray
    // copy could arrive after them.
    for (Participant *p : {host.get(), a.get(), b.get()})
        this->Quiet(*p);
    EXPECT_EQ(chats(*a, hello), 0u);
    EXPECT_EQ(chats(*b, whisper), 0u);
    EXPECT_EQ(chats(*host, whisper), 0u);
    for (const Received &r : b->log)
        if (r.sysType == DPSYS_CHAT) {
            EXPECT_EQ(r.from, DPID_SYSMSG);
            EXPECT_EQ(r.subject, a->id);
            // Unlike a data message, whose target is the receiver's own id, a chat keeps
            // DPID_ALLPLAYERS as its target, so a receiver can tell a public line from a whisper.
            EXPECT_EQ(r.chatTarget, DPID_ALLPLAYERS);
        }
    for (const Received &r : a->log)
        if (r.sysType == DPSYS_CHAT) {
            EXPECT_EQ(r.subject, host->id);
            EXPECT_EQ(r.chatTarget, a->id);
        }
}

TYPED_TEST(ServiceBehaviour, RefusalsAndFailures)
{
    auto host = this->world.NewHost("hana");
    // Port 0, a port above 65535, a port that is not a number and a missing host are refused
    // already when initializing. The same participant initializes properly afterwards, so a
    // refusal leaves it usable.
    for (const char *bad : {"", "127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:x", ":47701"})
        EXPECT_EQ(host->Initialize(bad), DPERR_NOCONNECTION) << bad;
    ASSERT_EQ(host->Initialize(this->world.HostInit()), DP_OK);
    ASSERT_EQ(host->Host("studio", 2), DP_OK);

    // A second host at the same address cannot open.
    auto rival = this->world.NewHost("rival");
    ASSERT_EQ(rival->Initialize(this->world.HostInit()), DP_OK);
    EXPECT_EQ(rival->Host("rival", 2), DPERR_CANTCREATESESSION);

    auto a = this->world.NewJoiner("aki");
    ASSERT_EQ(a->Join(this->world.HostText()), DP_OK);

    // Full: a third player is refused.
    auto b = this->world.NewJoiner("bun");
    EXPECT_EQ(b->Join(this->world.HostText()), DPERR_NONEWPLAYERS);
    // The limit binds the host as well, but a player refused inside an open session gets another
    // code than a join refused from outside.
    EXPECT_EQ(host->CreatePlayer(), DPERR_CANTADDPLAYER);

    // Room again, but closed to new players: refused all the same.
    std::vector<unsigned char> buffer;
    DPSESSIONDESC2 current = CurrentDesc(host->dp, buffer);
    // The limit goes up in the same change, so that fullness cannot be what refuses chika. The
    // name in current points into buffer, which therefore has to live until the last
    // SetSessionDesc.
    current.dwMaxPlayers = 10;
    current.dwFlags |= DPSESSION_JOINDISABLED;
    ASSERT_EQ(host->dp->SetSessionDesc(&current, 0), DP_OK);
    auto c = this->world.NewJoiner("chika");
    EXPECT_EQ(c->Join(this->world.HostText()), DPERR_NONEWPLAYERS);
    // Clears just the one flag. dai getting in afterwards shows that the flag kept chika out and
    // that closing can be undone.
    current.dwFlags &= ~DPSESSION_JOINDISABLED;
    ASSERT_EQ(host->dp->SetSessionDesc(&current, 0), DP_OK);
    auto d = this->world.NewJoiner("dai");
    EXPECT_EQ(d->Join(this->world.HostText()), DP_OK);

    // Receive: nothing waiting, then a buffer too small reports the size.
    Participant &h = *host;
    h.Pump();
    DPID from = 0, to = 0;
    DWORD tiny = 2;
    char small[2];
    EXPECT_EQ(h.dp->Receive(&from, &to, DPRECEIVE_ALL, small, &tiny), DPERR_NOMESSAGES);
    std::string m = "hello";
    ASSERT_EQ(a->dp->Send(a->id, host->id, DPSEND_GUARANTEED, m.data(), m.size()), DP_OK);
    HRESULT hr = DPERR_NOMESSAGES;
    for (int tries = 0; hr == DPERR_NOMESSAGES && tries < 300; ++tries) {
        h.event.Wait(10);
        // The size is read as the buffer's capacity and written as the size needed, so it is set
        // again before each call.
        tiny = 2;
        hr = h.dp->Receive(&from, &to, DPRECEIVE_ALL, small, &tiny);
    }
    EXPECT_EQ(hr, DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(tiny, m.size());
    h.Pump(); // the message stayed for a big enough buffer
    EXPECT_EQ(h.Count([&](const Received &r) { return r.data == m && r.from == a->id; }), 1u);
}

// The checks every call makes, in the order it makes them.
TYPED_TEST(ServiceBehaviour, CallsAnswerAlikeInEveryState)
{
    std::string m = "hello";
    std::string tooBig(kMaxSendSize + 1, 'x');
    DPCHAT chat{sizeof(DPCHAT), 0, m.data()};
    DPSESSIONDESC2 d = Desc();
    DPID id = 0;
    DPNAME name{sizeof(DPNAME), 0, m.data(), m.data()};
    auto noSessions = [](const DPSESSIONDESC2 *, DWORD *, DWORD, void *) -> BOOL { return FALSE; };

    // Before InitializeConnection.
    auto fresh = this->world.NewJoiner("fresh");
    EXPECT_EQ(fresh->dp->Send(1, 0, 0, m.data(), m.size()), DPERR_NOCONNECTION);
    // The size is checked before the connection: this call has both faults and reports the size.
    EXPECT_EQ(fresh->dp->Send(1, 0, 0, tooBig.data(), tooBig.size()), DPERR_SENDTOOBIG);
    EXPECT_EQ(fresh->dp->SendChatMessage(1, 0, 0, &chat), DPERR_NOCONNECTION);
    EXPECT_EQ(fresh->dp->CreatePlayer(&id, &name, nullptr, nullptr, 0, 0), DPERR_NOCONNECTION);
    // EnumSessions and Open answer DPERR_UNINITIALIZED in the same state where sending, creating a
    // player and the description calls answer DPERR_NOCONNECTION.
    EXPECT_EQ(fresh->dp->EnumSessions(&d, 0, noSessions, nullptr, DPENUMSESSIONS_ASYNC), DPERR_UNINITIALIZED);
    EXPECT_EQ(fresh->dp->Open(&d, DPOPEN_CREATE), DPERR_UNINITIALIZED);
    EXPECT_EQ(fresh->dp->SetSessionDesc(&d, 0), DPERR_NOCONNECTION);
    DWORD size = 0;
    // Without a session there is no size to report, so a size query fails with the connection
    // error and not with DPERR_BUFFERTOOSMALL.
    EXPECT_EQ(fresh->dp->GetSessionDesc(nullptr, &size), DPERR_NOCONNECTION);

    auto host = OpenHost(this->world, 10);
    ASSERT_TRUE(host);
    std::vector<unsigned char> buffer;
    const DPSESSIONDESC2 session = CurrentDesc(host->dp, buffer);

    // Initialized: a join needs a search that reported the session.
    auto a = this->world.NewJoiner("aki");
    ASSERT_EQ(a->Initialize(this->world.HostText()), DP_OK);
    DPSESSIONDESC2 join = Desc();
    // The instance id is the right one, so the refusal that follows comes from the missing search;
    // the same record is accepted after Search() below.
    join.guidInstance = session.guidInstance;
    EXPECT_EQ(a->dp->Open(&join, DPOPEN_JOIN), DPERR_NOSESSIONS);
    EXPECT_EQ(a->dp->Open(&join, 0), DPERR_INVALIDFLAGS);
    EXPECT_EQ(a->dp->Open(nullptr, DPOPEN_JOIN), DPERR_INVALIDPARAMS);
    EXPECT_EQ(a->dp->EnumSessions(nullptr, 0, noSessions, nullptr, DPENUMSESSIONS_ASYNC),
              DPERR_INVALIDPARAMS);
    ASSERT_EQ(a->Search().size(), 1u);
    ASSERT_EQ(a->dp->Open(&join, DPOPEN_JOIN), DP_OK);
    ASSERT_EQ(a->CreatePlayer(), DP_OK);
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, a->id) == 1; }));

    // In a session.
    struct Case {
        const char *what;
        HRESULT got;
        HRESULT expected;
    };
    // The calls run here, from top to bottom, while the array is built; the loop afterwards just
    // compares, so one mismatch does not hide the others. A row must be a call that is refused and
    // leaves the state alone, since later rows rely on both participants still being in the
    // session.
    const Case cases[] = {
        {"send without data", a->dp->Send(a->id, 0, 0, nullptr, 4), DPERR_INVALIDPARAMS},
        {"send of nothing", a->dp->Send(a->id, 0, 0, m.data(), 0), DPERR_INVALIDPARAMS},
        {"too big before the sender", a->dp->Send(host->id, 0, 0, tooBig.data(), tooBig.size()),
         DPERR_SENDTOOBIG},
        {"another's player", a->dp->Send(host->id, 0, 0, m.data(), m.size()), DPERR_INVALIDPLAYER},
        {"unknown recipient", a->dp->Send(a->id, 0x7777, 0, m.data(), m.size()), DPERR_INVALIDPLAYER},
        {"chat without text", a->dp->SendChatMessage(a->id, 0, 0, nullptr), DPERR_INVALIDPARAMS},
        {"chat as another", a->dp->SendChatMessage(host->id, 0, 0, &chat), DPERR_INVALIDPLAYER},
        {"destroy another's", a->dp->DestroyPlayer(host->id), DPERR_INVALIDPLAYER},
        {"joiner sets the session", a->dp->SetSessionDesc(&d, 0), DPERR_ACCESSDENIED},
        {"session flags", host->dp->SetSessionDesc(&d, 1), DPERR_INVALIDFLAGS},
        {"search while in a session", a->dp->EnumSessions(&d, 0, noSessions, nullptr, DPENUMSESSIONS_ASYNC),
         DPERR_ALREADYINITIALIZED},
        {"open while in a session", a->dp->Open(&join, DPOPEN_JOIN), DPERR_ALREADYINITIALIZED},
        {"initialize while in a session", a->Initialize(this->world.HostText()), DPERR_ALREADYINITIALIZED},
        {"players of another session", a->dp->EnumPlayers(&d.guidInstance, nullptr, nullptr, 0),
         DPERR_INVALIDPARAMS},
        {"flags of nobody", a->dp->GetPlayerFlags(0x7777, &size), DPERR_INVALIDPLAYER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // The host goes: the session is lost until Close, then searches work again.
    ASSERT_EQ(host->dp->Close(), DP_OK);
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }));
    // A lost session is a state of its own: sending and creating players answer DPERR_SESSIONLOST,
    // a new Open is still refused as already initialized, and destroying one's own player works.
    // Close is what leaves it.
    EXPECT_EQ(a->dp->Send(a->id, 0, 0, m.data(), m.size()), DPERR_SESSIONLOST);
    EXPECT_EQ(a->dp->CreatePlayer(&id, &name, nullptr, nullptr, 0, 0), DPERR_SESSIONLOST);
    EXPECT_EQ(a->dp->Open(&join, DPOPEN_JOIN), DPERR_ALREADYINITIALIZED);
    EXPECT_EQ(a->dp->DestroyPlayer(a->id), DP_OK);
    ASSERT_EQ(a->dp->Close(), DP_OK);
    // There is no second Initialize: Close ends the session but keeps the connection set up
    // earlier.
    EXPECT_EQ(a->dp->EnumSessions(&d, 0, noSessions, nullptr, DPENUMSESSIONS_ASYNC), DP_OK);
    EXPECT_EQ(a->dp->Open(&join, DPOPEN_JOIN), DPERR_NOSESSIONS); // the session is gone
}

TYPED_TEST(ServiceBehaviour, SessionChangesReachLaterSearchesAndJoiners)
{
    auto host = OpenHost(this->world, 10);
    ASSERT_TRUE(host);
    auto a = this->world.NewJoiner("aki");
    ASSERT_EQ(a->Join(this->world.HostText()), DP_OK);

    DPSESSIONDESC2 d = Desc();
    d.dwMaxPlayers = 3;
    d.dwFlags = DPSESSION_JOINDISABLED;
    std::string name = "renamed";
    d.lpszSessionNameA = name.data();
    ASSERT_EQ(host->dp->SetSessionDesc(&d, 0), DP_OK);

    auto searcher = this->world.NewJoiner("seeker");
    ASSERT_EQ(searcher->Initialize(this->world.HostText()), DP_OK);
    const auto found = searcher->Search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].session.name, "renamed");
    EXPECT_EQ(found[0].session.maxPlayers, 3u);
    EXPECT_EQ(found[0].currentPlayers, 2u);
    EXPECT_TRUE(found[0].session.flags & DPSESSION_JOINDISABLED);

    // Without DPENUMSESSIONS_ALL a closed session is not listed.
    DPSESSIONDESC2 ask = Desc();
    int listed = 0;
    // The Search above found this session from the same participant, so a zero here comes from the
    // filter and not from a host still unheard.
    searcher->dp->EnumSessions(
        &ask, 0,
        [](const DPSESSIONDESC2 *, DWORD *, DWORD flags, void *ctx) -> BOOL {
            if (!(flags & DPESC_TIMEDOUT))
                ++*static_cast<int *>(ctx);
            return TRUE;
        },
        &listed, DPENUMSESSIONS_AVAILABLE | DPENUMSESSIONS_ASYNC);
    EXPECT_EQ(listed, 0);

    // The joiner's copy follows the host's.
    ASSERT_TRUE(a->WaitFor([&] {
        // A fresh buffer on each try, since the name points into it; the null test covers a failed
        // read, which gives a zeroed record.
        std::vector<unsigned char> buffer;
        const DPSESSIONDESC2 seen = CurrentDesc(a->dp, buffer);
        return seen.dwMaxPlayers == 3 && seen.lpszSessionNameA &&
               std::string(seen.lpszSessionNameA) == "renamed";
    }));
}

TYPED_TEST(ServiceBehaviour, ClosingIsHeardAtOnce)
{
    auto host = OpenHost(this->world, 10);
    ASSERT_TRUE(host);
    std::unique_ptr<Participant> a, b, c;
    ASSERT_NO_FATAL_FAILURE(this->JoinThree(a, b, c));

    // A goodbye is heard long before any keep-alive time-out would tell.
    ASSERT_EQ(c->dp->Close(), DP_OK);
    // chika closes without destroying its player first, yet the others must still be told that the
    // player is gone. The limit of 2000 tests the promptness: under a long wait, a time-out could
    // pass for a goodbye.
    for (Participant *p : {host.get(), a.get(), b.get()})
        EXPECT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, c->id) == 1; }, 2000))
            << p->name;

    // The host closing ends the session for everyone.
    ASSERT_EQ(host->dp->Close(), DP_OK);
    for (Participant *p : {a.get(), b.get()}) {
        EXPECT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 2000)) << p->name;
        std::string m = "anyone?";
        EXPECT_EQ(p->dp->Send(p->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DPERR_SESSIONLOST);
    }
}

// Ordered messages sent at once by every participant, the host included,
// reach everyone complete and in one order; each sender learns where its own
// went, so that it can tell that same order too.
TYPED_TEST(ServiceBehaviour, OrderedMessagesReachEveryoneInOneOrder)
{
    auto host = OpenHost(this->world, 8);
    ASSERT_TRUE(host);
    std::unique_ptr<Participant> a, b, c;
    ASSERT_NO_FATAL_FAILURE(this->JoinThree(a, b, c));
    const std::vector<Participant *> all{host.get(), a.get(), b.get(), c.get()};
    // Everyone knows the last joiner before anyone sends.
    for (Participant *p : {host.get(), a.get(), b.get()})
        ASSERT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));

    constexpr int kEach = 150;
    // Names the sender and its running number, so that one's own messages, which are not delivered
    // back, can be rebuilt from a count.
    auto label = [](const Participant *p, int i) { return "o:" + p->name + ":" + std::to_string(i); };
    std::vector<std::thread> senders;
    // One thread per participant lets the sends overlap, so the common order has to come from the
    // service. p is captured by value because the loop variable moves on; the rest is captured by
    // reference and outlives the threads, which are joined below.
    for (Participant *p : all)
        senders.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                std::string text = label(p, i);
                // A fatal assertion here returns from this thread's lambda alone; the test itself
                // goes on and then misses messages in the totals.
                ASSERT_EQ(p->dp->Send(p->id, 0, DPSEND_ORDERED, text.data(), DWORD(text.size())), DP_OK);
                if (i % 10 == 0)
                    std::this_thread::yield();
            }
        });
    for (std::thread &t : senders)
        t.join();

    // Each participant's view of the order: others' messages as they came,
    // its own at the places the host gave them.
    auto orderSeenBy = [&](Participant *p) {
        // Rebuilt from the whole log on each call, with own starting at 0, so WaitFor can call it
        // repeatedly. A DPSYS_ORDERED entry holds in flags how many of p's next messages belong at
        // that place. For chika, a log of o:aki:0, an entry with flags 2 and o:bun:0 gives
        // o:aki:0, o:chika:0, o:chika:1, o:bun:0.
        std::vector<std::string> order;
        int own = 0;
        for (const Received &r : p->log) {
            if (r.sysType == 0 && r.data.rfind("o:", 0) == 0)
                order.push_back(r.data);
            else if (r.sysType == DPSYS_ORDERED)
                for (DWORD k = 0; k < r.flags; ++k)
                    order.push_back(label(p, own++));
        }
        return order;
    };
    const std::size_t total = kEach * all.size();
    for (Participant *p : all)
        ASSERT_TRUE(p->WaitFor([&] { return orderSeenBy(p).size() >= total; }, 20000)) << p->name;
    const std::vector<std::string> hostOrder = orderSeenBy(host.get());
    // The wait accepts more than the total of 600, so this is what catches duplicates in the order
    // used as the reference.
    ASSERT_EQ(hostOrder.size(), total);
    for (Participant *p : all)
        EXPECT_EQ(orderSeenBy(p), hostOrder) << p->name;
    // And each sender's own stay in the order it sent them.
    for (Participant *p : all) {
        // The prefix ends in a colon, so a name that begins another name does not match. next must
        // reach kEach, or messages are missing.
        int next = 0;
        for (const std::string &m : hostOrder)
            if (m.rfind("o:" + p->name + ":", 0) == 0)
                EXPECT_EQ(m, label(p, next++));
        EXPECT_EQ(next, kEach);
    }
}

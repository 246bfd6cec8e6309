#pragma once

// The network service's insides, shared by the files that implement it:
// the service object, what it keeps per peer, and its limits. Everything
// here but the interface calls runs on the object's service thread.

#include "netplay/EnetDirectPlay.h"

#include "netplay/Common.h"
#include "netplay/JoinGate.h"
#include "netplay/Packets.h"
#include "netplay/Pacing.h"
#include "netplay/RefCounted.h"
#include "netplay/Seal.h"
#include "netplay/SessionFront.h"
#include "netplay/SessionSeal.h"

#include <enet/enet.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace netplay::enet
{

using Clock = std::chrono::steady_clock;
using wire::Kind;

// Connections a host accepts at once, joined or not, and from one address
// (participants behind one router share theirs): the bound on what
// strangers can make it hold. Room for the largest session the program
// offers (its host and 99 joiners) and for connects under way beside it.
constexpr std::size_t kMaxSessionJoiners = 99;
constexpr std::size_t kHostPeers = kMaxSessionJoiners + 29;
constexpr std::size_t kPeersPerAddress = 8;
// Of those, the ones that have not joined yet (asking, proving a password),
// in all and from one address: the rest stays for participants and for
// those who come back after a cut, whatever crowd knocks meanwhile.
constexpr std::size_t kMaxWaitingConnections = 16;
constexpr std::size_t kWaitingPerAddress = 4;
// A connection that was sent the host's share and has not answered this
// long may make room for a newcomer (an honest joiner answers at once).
constexpr auto kShareAnswerGrace = std::chrono::milliseconds(500);
constexpr std::size_t kMaxPlayersPerPeer = 8;
// Largest packet a peer may send: a full message plus its header.
constexpr std::size_t kMaxPacketSize = kMaxSendSize + 64;
// What ENet may hold for one peer while reassembling or dispatching.
constexpr std::size_t kMaxWaitingData = 1u << 20;
// Kernel buffer of each service socket (the kernel may grant less).
constexpr int kSocketBufferBytes = 2 << 20;
// Bytes handed to ENet per peer at most follow the peer's link (Pacer);
// guaranteed packets beyond wait in our backlog, others are dropped.
// ENet's own time-out counts from the oldest packet not yet acknowledged,
// which on a slow link is backlog, not silence: it is left this long, and
// the service's watchdog counts silence (any datagram from the peer).
constexpr unsigned kEnetBacklogTimeoutMs = 120000;
// ENet doubles the wait before each resend of a packet without limit; after
// a cut of a few seconds the next resend would come seconds after the link
// is back. While a peer is silent, a resend waits at most this long, or
// twice the round trip.
constexpr unsigned kMaxResendWaitMs = 1000;
// Events handled between two flushes of what they produced, and in one
// turn of the service loop at most (queued work and deadlines come between
// turns).
constexpr int kFlushEvery = 32;
constexpr int kEventsPerTurn = 256;
// How long the service sleeps when nothing arrives: ENet's own timers
// (resends, pings, time-outs) need a turn this often.
constexpr int kPollMs = 10;
// A search forgets a session that has not answered for this many intervals.
constexpr int kSearchForgetIntervals = 5;
// A joiner's ordered messages wait while what it sent before is not yet
// acknowledged, so that a stroke's segments share datagrams instead of
// costing one each (the wait is about one round trip); never longer than
// this, and never past this many bytes together.
constexpr auto kMaxOrderedHold = std::chrono::milliseconds(40);
constexpr std::size_t kMaxOrderedBatchBytes = 1200;
// A host tells a joiner where its ordered messages went at once when others'
// come between them, otherwise within this time: a drawer alone in a
// session needs no word per stroke.
constexpr auto kPlacementDelay = std::chrono::milliseconds(100);
// How long a closing participant waits for its farewells to be taken.
constexpr auto kCloseGrace = std::chrono::milliseconds(300);
// What a host's farewell says (ENet's disconnect data); a connection that
// ends without one went silent or broke, and its joiner may try again.
constexpr enet_uint32 kFarewellClosed = 1; // the session is over
constexpr enet_uint32 kFarewellCut = 2;    // this connection is sent away
// How long a host remembers a departed joiner's player for a claim to it,
// and how many such players at most.
constexpr auto kClaimKept = std::chrono::seconds(60);
constexpr std::size_t kMaxDepartedClaims = 256;

// A result that an interface call waits for while the service thread
// produces it.
struct Waiter {
    void Finish(HRESULT result, DPID id = 0, std::uint32_t number = 0)
    {
        std::lock_guard lock(mutex);
        if (done)
            return;
        done = true;
        hr = result;
        playerId = id;
        count = number;
        cond.notify_all();
    }
    HRESULT Wait()
    {
        std::unique_lock lock(mutex);
        cond.wait(lock, [this] { return done; });
        return hr;
    }
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    HRESULT hr = DP_OK;
    DPID playerId = 0;
    std::uint32_t count = 0;
};

// What is on its way to one peer: handed to ENet (not yet acknowledged or
// sent) or, when guaranteed, waiting in a backlog until ENet has room. ENet
// walks its whole outgoing list on every service call, so it is fed a
// little at a time rather than handed a long queue. A host's own packets
// wait in a backlog of their own that goes first: what it passes on for
// others (which needs no order against its own) cannot hold them back.
struct Link {
    std::atomic<std::size_t> queuedBytes{0}; // backlogs and ENet; read by interface calls
    std::size_t inEnet = 0;                  // service thread only
    std::uint64_t delivered = 0;             // bytes ENet has let go of (acknowledged)
    Pacer pacer;                             // how much may be in ENet
    std::deque<std::string> ownBacklog;
    std::deque<std::string> backlog;
    // A joiner's ordered messages of one player that wait to leave together
    // (see EnetDirectPlay::HoldOrdered), and the bytes counted for them.
    DPID heldFrom = 0;
    std::vector<std::string> held;
    std::size_t heldBytes = 0;
    std::size_t heldCounted = 0;
    Clock::time_point heldSince;
    bool Waiting() const { return !ownBacklog.empty() || !backlog.empty(); }
    void DropBacklog()
    {
        for (auto *queue : {&ownBacklog, &backlog}) {
            for (const std::string &bytes : *queue)
                queuedBytes -= bytes.size();
            queue->clear();
        }
        queuedBytes -= heldCounted;
        held.clear();
        heldBytes = heldCounted = 0;
    }
};

// Where the connect command of ENet's request for a new connection starts in
// a datagram; 0 when the datagram is not such a request.
std::size_t ConnectCommandOffset(const void *data, std::size_t size);

// Gives a packet's bytes back to the link that counted them.
void OnPacketFreed(ENetPacket *packet);

class EnetDirectPlay;
// ENet's hook for raw datagrams: hands them to the object whose service
// thread is running.
int Intercept(ENetHost *host, ENetEvent *);

class EnetDirectPlay final : public RefCounted<SessionFront>, public ISessionSeal
{
public:
    explicit EnetDirectPlay(const ServiceOptions &options)
        : RefCounted(options.inbox), m_options(options),
          m_gate({std::chrono::milliseconds(options.passwordRetryMs), options.passwordTriesBeforePause,
                  std::chrono::milliseconds(options.passwordPauseMs), options.passwordFailuresPerMinute,
                  std::chrono::milliseconds(options.passwordSlowedSpacingMs),
                  std::chrono::milliseconds(options.passwordSlowedMaxWaitMs)})
    {
    }
    ~EnetDirectPlay() override;
    bool Start();

    // Service thread: a raw datagram before ENet sees it.
    int OnRawDatagram(ENetHost *host);

    std::string SessionCode(DPID id) override;
    std::uint64_t RejectedPackets() override { return m_rejected; }

private:
    struct PeerSlot {
        bool joined = false;
        bool cut = false;
        bool halfOpen = false;           // seen with its handshake under way
        Clock::time_point halfOpenSince; // when first seen so
        Clock::time_point connectedAt;
        Clock::time_point idleSince; // joined, or its last player gone
        std::set<DPID> players;
        Link link;
        // Its own ordered messages placed since the last word about them:
        // told before the next ordered message it gets, or once due.
        std::uint32_t placedOwed = 0;
        Clock::time_point placedDue;
        // Its keys agreed (EnetSeal.cpp): the host's share goes out at
        // `challengeDue` (later after wrong passwords), and the joiner must
        // prove it holds the same keys before anything else (`proving`).
        bool proving = false;
        bool challengeSent = false;
        wire::JoinRequest request;
        kx::Share keyShare{};
        kx::Confirm confirm{};
        Clock::time_point challengeDue;
        Seal seal;
        // Sent away by the host: heard no more, cut off at `cutAt`.
        bool sentAway = false;
        Clock::time_point cutAt;
        // Told how far behind it is (EnetPacing.cpp), and when next.
        bool behindSaid = false;
        Clock::time_point behindDue;
        void Reset()
        {
            joined = false;
            cut = false;
            proving = challengeSent = sentAway = behindSaid = false;
            seal.Stop();
            placedOwed = 0;
            players.clear();
            link.DropBacklog();
        }
    };
    struct PendingCreate {
        std::shared_ptr<Waiter> waiter;
        std::string name;
        vplatform::Event *event;
        Clock::time_point deadline;
        DWORD placedHeard = 0; // of the claimed previous player
        DWORD unplaced = 0;
    };
    // Host: what proves a claim to a joiner's player, and how many of its
    // ordered messages took their places; kept for a while after it left.
    struct Claim {
        std::uint64_t secret = 0;
        std::uint32_t placed = 0;
        bool gone = false;
        Clock::time_point goneAt;
    };
    struct Found {
        FoundSession found;
        Clock::time_point seen;
    };

    // ---- hand-over to the service thread ----
    void Post(std::function<void()> work);
    void Wake();
    HRESULT RunOnService(std::function<HRESULT()> work);
    void Run();
    void RunQueued();
    void Tick();
    void DropIdleConnections(Clock::time_point now);
    // A connect datagram has come in: makes room for it, or answers it with a
    // refusal when there is none.
    void MakeRoomForConnect(ENetHost *host);

    // ---- the transport behind the front (EnetDirectPlay.cpp) ----
    HRESULT SetTarget(const std::string &host, std::uint16_t port) override;
    void StartSearch() override;
    void AwaitAnswers(DWORD timeoutMs) override;
    void StopSearch() override;
    std::vector<FoundSession> SessionsHeard() override;
    HRESULT HostSession(const SessionInfo &info) override;
    HRESULT JoinSession(const FoundSession &found) override;
    HRESULT AddLocalPlayer(const std::string &name, vplatform::Event *event, bool hosting, DPID *id,
                           DPPLAYERCLAIM *claim) override;
    void LocalPlayerRemoved(DPID id, bool hosting) override;
    HRESULT Transmit(const Outgoing &m, bool hosting) override;
    void PublishSession(const SessionInfo &info) override;
    void LeaveSession() override;
    HRESULT BarOwner(DPID id) override;
    void LiftAllBars() override;
    std::size_t Bars() override { return m_barCount; }
    bool PasswordTriesSlowed() override { return m_passwordsSlowed; }

    // ---- service thread ----
    bool CreateHost(bool listening);
    void DestroyHost();
    void ConfigurePeer(ENetPeer *peer);
    PeerSlot &Slot(ENetPeer *peer) { return m_slots[peer - m_host->peers]; }
    void OnEvent(ENetEvent &ev);
    // Queues `bytes` for `peer`; false when its bound is reached. A
    // non-guaranteed packet that does not fit in ENet's budget now is
    // dropped (and counts as taken). With `counted`, the interface call
    // has already added the bytes; `own` packets (a host's own) go ahead
    // of those it passes on.
    bool SendCounted(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link, bool counted,
                     bool own);
    bool HandToEnet(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link);
    // Host: what each joined peer may have queued, its share of the total.
    void UpdatePeerShare();
    // Moves backlogs into ENet as far as its budget allows.
    void FeedEnet();
    // ---- pacing and silence (EnetPacing.cpp) ----
    // Once a turn: each link's window from its round trips, and no resend
    // waits longer than it needs to.
    void PaceLinks();
    // Host: tells a joiner how long what waits for it takes through its
    // link, while that is long, and once more when it has caught up.
    void TellHowFarBehind(ENetPeer *peer, PeerSlot &slot, Clock::time_point now);
    // A datagram from a connected peer is word from it, whatever it carries.
    void NoteHeardFrom(ENetHost *host);
    void SendToServer(const std::string &bytes, bool reliable, bool counted);
    // Host: hands `bytes` to every joined peer but `origin` (to == 0) or to
    // the owner of `to`; a peer that cannot take a guaranteed packet is cut.
    // Without an origin the packet is the host's own.
    // Who hears a relayed packet: every joined connection (the roster and the
    // session's description), or only those that have a player (messages
    // and chat).
    // Arrivals and departures of players travel `inOrder`: in the line of
    // the ordered messages, never ahead of them, so a player's last ordered
    // messages reach everyone before its departure.
    enum class Audience { Joined, Players };
    void Relay(ENetPeer *origin, DPID to, const std::string &bytes, bool reliable,
               Audience audience = Audience::Joined, bool inOrder = false);
    // Host: gives an ordered message (an Ordered packet) the next place: every
    // joined connection with a player but `origin` gets it, after word of
    // its own messages placed before it; `count` messages take their places.
    // Without an origin they are the host's own.
    void PlaceOrdered(ENetPeer *origin, const std::string &packet, std::uint32_t count);
    // Host: tells `peer` how many of its ordered messages took their places
    // since it was last told.
    void SendPlacements(ENetPeer *peer);
    // Once a turn: a host's word of placements that are due, a joiner's held
    // ordered messages once the link is free (or they waited long enough).
    void FlushOrdered();
    // Joiner: keeps an ordered message of `from` to leave with the next ones
    // (FlushOrdered sends them); `counted` bytes were counted for it.
    void HoldOrdered(DPID from, std::string body, std::size_t counted);
    void SendHeldOrdered();
    void CutPeer(ENetPeer *peer, bool sendFarewell);
    void RemovePlayerEverywhere(DPID id, ENetPeer *except);
    // Host: tells every joiner but the new player's own of it.
    void AnnouncePlayer(DPID id, ENetPeer *owner, const std::string &name, DWORD flags);
    void OnHostPacket(ENetPeer *peer, const ENetPacket *packet);
    void OnJoinRequest(ENetPeer *peer, const wire::JoinRequest &request);
    // Host: why `request` cannot join now (its version, its session, room);
    // DP_OK when it can.
    HRESULT JoinRefusal(const wire::JoinRequest &request);
    void RefuseJoin(ENetPeer *peer, HRESULT refusal);
    // Sends the players already there, then the acceptance.
    void AcceptJoin(ENetPeer *peer);
    // ---- sealing (EnetSeal.cpp) ----
    // The connection's seal: a host's joiner's or a joiner's own; null for
    // any other peer.
    Seal *SealOf(ENetPeer *peer);
    // An ENet packet of `bytes` for `peer`, sealed unless it is one of the
    // packets of the key exchange.
    ENetPacket *NewPacket(ENetPeer *peer, const std::string &bytes, bool reliable);
    // Opens a received packet in place; false when it is to be dropped
    // (counted), or when it failed a joiner's proof (which it refuses).
    bool Unseal(ENetPeer *peer, ENetPacket *packet);
    // Joiner: opens the key exchange with its join request.
    void SendJoinRequest();
    // Joiner: the host's share; the keys, and the confirmation.
    void OnKeyShare(const wire::KeyShare &share);
    // Host: the joiner did not prove it holds the keys (a wrong password).
    void ProofFailed(ENetPeer *peer);
    // ---- who may join (EnetAdmission.cpp) ----
    // Why `peer`'s address may not try to join now (sent away, too many
    // wrong passwords); DP_OK when it may.
    HRESULT AdmissionRefusal(ENetPeer *peer);
    // Answers `request`'s key exchange: keeps the keys and sends `peer` the
    // host's share, at once or when a password may be tried again.
    void AskForProof(ENetPeer *peer, const wire::JoinRequest &request);
    // A packet from a peer that was asked for its proof: the proof, or a
    // failure whatever else it is.
    void OnProof(ENetPeer *peer, const ENetPacket *packet);
    // Once a turn: challenges due, and participants sent away whose time is up.
    void AdmissionTick(Clock::time_point now);
    // A new connection: within the bounds of connections that have not
    // joined (in all, and from its address), making room by dropping the
    // oldest that has not asked to join; refused when there is none.
    void AdmitConnection(ENetPeer *peer);
    void OnCreatePlayer(ENetPeer *peer, const wire::CreatePlayer &request);
    void OnJoinerMessage(ENetPeer *peer, DPID from, DPID to, std::string_view body, bool chat,
                         bool guaranteed, const std::string &packet);
    void OnJoinerOrdered(ENetPeer *peer, const wire::Ordered &packet, const std::string &bytes);
    void OnJoinerPacket(const ENetPacket *packet);
    void OnCreatePlayerReply(const wire::CreatePlayerReply &reply);
    // Joiner: whether a description the host sends is of the session joined.
    bool SameSession(const SessionInfo &info) const;
    // Joiner: the host broke the rules or cannot be kept up with (or sent
    // this participant away): leave it.
    void DropHost(DWORD reason = DPLOST_BROKEN);
    void LoseSession(DWORD reason);
    // Host: honours a claim to a departed (or departing) player of a joiner;
    // returns how many of its ordered messages took their places.
    std::uint32_t HonourClaim(ENetPeer *claimant, const wire::CreatePlayer &request);
    void ForgetOldClaims(Clock::time_point now);
    // The join under way failed: forget the connection, tell the caller.
    void AbortJoin(HRESULT hr);
    void FailPending(HRESULT hr);
    // Says goodbye to every peer and forgets the ENet host.
    void CloseOnService();

    const ServiceOptions m_options;

    mutable std::mutex m_mutex; // guards the fields down to the queue
    ENetAddress m_target{};
    std::vector<Found> m_heard;
    bool m_searching = false;
    std::uint32_t m_searchNonce = 0;
    DPID m_nextId = FirstPlayerId();

    std::mutex m_queueMutex;
    std::vector<std::function<void()>> m_queue;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wakePending{false};
    int m_wakePipe[2] = {-1, -1};
    // What a joiner has on its way to its host.
    Link m_serverLink;

    // Service thread only.
    ENetHost *m_host = nullptr;
    bool m_listening = false;
    std::unique_ptr<PeerSlot[]> m_slots;
    std::size_t m_peerShare = 0;
    std::map<DPID, ENetPeer *> m_owner; // host: who owns each player; null = the host itself
    std::map<DPID, Claim> m_claims;     // host: joiners' players, present and lately departed
    // Joiner: its ordered messages sent and not yet placed; the host cannot
    // place more than that.
    std::uint64_t m_orderedUnplaced = 0;
    ENetPeer *m_server = nullptr; // joiner: the connection to the host
    std::shared_ptr<Waiter> m_joinWaiter;
    Clock::time_point m_joinDeadline;
    std::optional<kx::JoinerHalf> m_joinHalf; // joiner: its half of the key exchange under way
    Seal m_serverSeal;                        // joiner: the seal of its connection to the host
    std::atomic<std::uint64_t> m_rejected{0};
    JoinGate m_gate;                     // host: bars and wrong passwords
    std::atomic<std::size_t> m_barCount{0};
    std::atomic<bool> m_passwordsSlowed{false};
    std::map<std::uint32_t, PendingCreate> m_pendingCreates;
    std::uint32_t m_nextTag = 1;
    Clock::time_point m_nextSearch;
    Clock::time_point m_nextResendCap; // PaceLinks
};

} // namespace netplay::enet

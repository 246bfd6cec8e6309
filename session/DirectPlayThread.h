#pragma once

// The session engine: the one object through which the program talks to the
// session service. It owns the service objects, knows whether a session is
// open, carries the switches that shape sending and notification, and runs a
// worker thread that drains what arrives and tells the main window about it
// with session events.
//
// Threads. The user-interface thread connects, sends, chats and closes; the
// worker receives, answers the service's system messages, echoes pings and
// notifies. The service pointer is guarded by one small lock and used through
// a counted reference, so a teardown on one thread never pulls the object
// from under a call on the other. No lock is held while a notification is
// delivered. A player handed with SE_PLAYER_JOINED travels as a copy owned by
// the event, so the roster may change meanwhile; received messages travel
// inside their event with their senders, many to one event.

#include "netplay/DPlay.h"
#include "platform/Event.h"
#include "platform/WinTypes.h"
#include "protocol/MessageSink.h"
#include "session/ServiceRef.h"

#include <QEvent>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CVPlayer;
class DPM_MESSAGE;
class QObject;
class QWidget;

// The window message of the session events and its codes.
constexpr UINT WM_SESSIONEVENT = 0x0400 + 15;
enum SessionEventCode : int {
    SE_MESSAGE_QUEUED = 1,  // param: 0; what arrived, in its order, in Messages()
    SE_PLAYERS_CHANGED = 2, // param: 0
    SE_CONNECTION_LOST = 3, // param: why (DPLOST_*, or SE_LOST_REFUSED)
    SE_PLAYER_JOINED = 4,   // param: pointer to a CVPlayer, valid while the event is handled
    SE_PLAYER_LEFT = 5,     // param: the id of the player who left (still in the roster)
    // param: 0. The connection to the host was lost; the engine joins again
    // (SE_RECONNECTED) or gives up (SE_CONNECTION_LOST). Meanwhile ordered
    // sends are kept for the session that comes back.
    SE_RECONNECTING = 6,
    // param: 0. Joined again under a new player id; the window takes the
    // picture in as a newcomer and calls ResumeOrdered.
    SE_RECONNECTED = 7,
    // param: how many milliseconds what the host has for this participant
    // takes through its slow link; 0 once it has caught up.
    SE_BEHIND = 8,
};

// Why a session ended, beside the service's DPLOST_* reasons: the host sent
// this participant away, or refused it when it tried to join again.
constexpr LPARAM SE_LOST_REFUSED = 0x100;

// The application GUID of this program's sessions.
constexpr GUID kSessionApplicationGuid = {
    0xD21837E6, 0x8C7A, 0x4C6C, {0xBF, 0x62, 0xA8, 0x00, 0x91, 0x17, 0x3B, 0xFB}};

// One message as the worker hands it to the window, with its sender.
struct CReceivedMessage {
    CReceivedMessage();
    CReceivedMessage(CReceivedMessage &&) noexcept;
    CReceivedMessage &operator=(CReceivedMessage &&) noexcept;
    ~CReceivedMessage();

    DPID from = 0;
    // This participant's own ordered message, back at the place the host's
    // order gave it (`from` is the local player).
    bool own = false;
    // A drawing or session message, or a chat line (DPM_CHAT); or null and
    // `block` holds a block of this program's own kind.
    std::unique_ptr<DPM_MESSAGE> message;
    std::vector<std::uint8_t> block;
};
using CReceivedMessages = std::vector<CReceivedMessage>;

// A session event as it reaches the notification window.
class CSessionEvent : public QEvent
{
public:
    static QEvent::Type EventType();

    // `inFlight` (may be null) counts the events posted and not yet handled
    // (or dropped); this one is counted until it goes.
    CSessionEvent(int code, LPARAM param, std::shared_ptr<const CVPlayer> player,
                  std::shared_ptr<vplatform::Event> handled, CReceivedMessages messages = {},
                  std::shared_ptr<std::atomic<int>> inFlight = nullptr);
    ~CSessionEvent() override;

    int Code() const { return m_nCode; }
    // For SE_PLAYER_JOINED the pointer to m_player; otherwise the event's parameter.
    LPARAM Param() const;
    // What an SE_MESSAGE_QUEUED carries; the window may take them.
    CReceivedMessages &Messages() { return m_messages; }

private:
    const int m_nCode;
    const LPARAM m_param;
    const std::shared_ptr<const CVPlayer> m_player;
    // Set when the event has been handled (or dropped): a blocking
    // notification waits for it.
    const std::shared_ptr<vplatform::Event> m_handled;
    const std::shared_ptr<std::atomic<int>> m_inFlight;
    CReceivedMessages m_messages;
};

struct ThreadSetup {
    QObject *notifyWindow = nullptr;    // receives CSessionEvent
    UINT notifyMsg = WM_SESSIONEVENT;   // kept for the record; the event type says it
    void *instance = nullptr;           // kept, not used
    BOOL guaranteed = FALSE;
    BOOL blocking = FALSE;
    DPID chatTarget = 0;
};

// What the session search hands from the engine to the search dialog.
struct SearchSetup {
    GUID provider = GUID_NULL;
    std::string prefix; // the host address up to its last dot ("192.168.0")
    int number = 0;     // the current host number; the first host tried is number + 1
    unsigned seconds = 3;
    // When set, "address[:port]": the search asks this address alone, with
    // no walk through the following ones.
    std::string only;
    // The session found is joined at once, without the Join button (the
    // user has already said where to join).
    bool joinAtOnce = false;
};

class CVDirectPlayThread : public CVMessageSink
{
public:
    explicit CVDirectPlayThread(const ThreadSetup &setup = {});
    virtual ~CVDirectPlayThread();
    CVDirectPlayThread(const CVDirectPlayThread &) = delete;
    CVDirectPlayThread &operator=(const CVDirectPlayThread &) = delete;

    // ---- worker ----
    // The worker's loop; returns when stopped. The worker calls it through
    // the object, so an engine derived from this one stops the worker in its
    // own destructor, before its part of the object is gone.
    virtual void RunLoop();
    // Asks the worker to end and waits for it at most `timeoutMs`.
    void Stop(unsigned timeoutMs);
    BOOL HasWorker() const;
    std::thread::id WorkerId() const { return m_worker.get_id(); }
    // Normal (TRUE) or below-normal priority for the worker.
    void SetWorkerPriority(BOOL normal);
    // Delivers a session event to the notification window: at once on the
    // window's own thread; from another thread queued, and with m_bBlocking
    // waited for until the window has handled it (or the engine stops).
    void Notify(int code, LPARAM param, std::shared_ptr<const CVPlayer> player = nullptr,
                CReceivedMessages messages = {});
    // Events posted to the window and not yet handled, at most. Past it the
    // worker reads no further until the window catches up: what arrives
    // then waits in the service's bounded queue, never in an unbounded line
    // of events (a host cannot grow a joiner's memory that way).
    static constexpr int kMaxEventsInFlight = 64;

    // ---- connecting ----
    BOOL CreateDirectPlay();
    BOOL RecreateDirectPlay();
    HRESULT CreateAddress(const GUID &provider, const std::string &host, std::string &address);
    // Hosts (host TRUE) or searches `host` and the following addresses and
    // joins. `invited`: searches `host` alone and joins the session found
    // there without asking. 0 on success; otherwise the deciding result
    // code, also in m_hrLast.
    HRESULT OpenSession(const GUID &provider, const std::string &host, int lastNumber, unsigned searchSeconds,
                        BOOL host_, QWidget *dialogParent = nullptr, BOOL invited = FALSE);
    BOOL CreateLocalPlayer();
    BOOL CloseSession();
    // The password of the sessions this program hosts (empty: none), for a
    // host with or without a window. Takes effect at once on a session
    // this program hosts now, and for every session it opens later; a
    // joiner's own password is another matter (m_strJoinPassword). FALSE
    // when a session hosted now could not take it.
    BOOL SetSessionPassword(const std::string &password);
    std::string SessionPassword() const;
    BOOL UpdateSessionDesc(BOOL acceptNewPlayers, int &maxPlayers);
    BOOL QuerySessionDesc(DPSESSIONDESC2 &desc, std::string &name);
    int CountPlayers();

    // ---- sending ----
    // Sends `message` to `to` (0 = all players); the caller keeps the message.
    BOOL SendMsg(DPM_MESSAGE *message, DPID to) override;
    // Sends chat text to m_idChatTarget.
    virtual BOOL SendChat(const std::string &text);
    // Sends a block of this program's own kind (byte 4 kOwnMessageCode),
    // guaranteed; FALSE for any other block or without a session. An
    // `ordered` block goes to everyone through the host's one order and comes
    // back at its place, as the canvas messages do.
    virtual BOOL SendOwnBlock(const std::vector<std::uint8_t> &block, DPID to, BOOL ordered = FALSE);
    // Whether canvas messages go through the host's one order now.
    BOOL IsOrdered() const { return m_bOrdered; }
    // Called with every message SendMsg has handed to the session, on the
    // thread that sent it, with no lock held. An empty function removes it.
    using SendTap = std::function<void(const DPM_MESSAGE &message, DPID to)>;
    void SetSendTap(SendTap tap);
    // The service's flags of player `id` in `flags`; FALSE when the service
    // does not know the player (or there is no session).
    BOOL ServicePlayerFlags(DPID id, DWORD &flags) const;
    // Whether the service names `id` as the session's host.
    BOOL IsSessionHost(DPID id) const;
    void AnnouncePlayer();
    BOOL SendUserState();
    // The host sends player `id` away: tells it to leave, and bars its
    // address from this session (the session service cuts it off should it
    // stay). FALSE when the id is not in the roster or the order could not
    // be sent.
    BOOL KillPlayer(DPID id);
    // The host lets every address it sent away in again; FALSE when not
    // hosting.
    BOOL LiftBars();
    // How many addresses the host has sent away (0 when not hosting).
    std::size_t BarCount() const;
    BOOL Ping(DPID id);
    // The time since the pending ping was sent, in days; FALSE when none is
    // pending. Clears the pending ping.
    static BOOL TakePingTime(double &elapsedDays);

    // ---- back after a drop ----
    // A joiner whose connection to its host is lost (not sent away, not
    // ended by the host) joins the same session again at the same address
    // until the user leaves (or for the time set, for tests), reusing the
    // password it joined with. Its player
    // is new; it claims the old one, so that the host says how many of the
    // old player's ordered messages took their places: those are in the
    // picture it gets as a newcomer, the rest are sent again.
    static constexpr unsigned kRejoinMs = 0; // no limit
    void SetRejoinTime(unsigned ms) { m_rejoinMs = ms; }
    BOOL IsReconnecting() const { return m_bReconnecting; }
    // Ordered sends refused because too many waited for the session to come
    // back (the canvas drops them again when the picture comes): how many
    // since the last call. Either thread.
    std::size_t TakeUnsentDropped();
    std::size_t UnsentDropped() const { return m_unsentDropped; }
    // The window, on SE_RECONNECTED: sends `record` (the local record as the
    // others held it after the last of its messages the host placed) under
    // the new id, then every ordered message the host never placed and
    // those sent while away, in their order. FALSE when nothing waits.
    BOOL ResumeOrdered(const CVPlayer &record);

    // ---- receiving (worker thread) ----
    void ReceiveAll();
    void OnSystemMessage(const std::uint8_t *block, DWORD size, DPID to);
    void OnPlayerMessage(const std::uint8_t *block, DWORD size, DPID from, DPID to);

    // A counted reference to the current service object (empty without one).
    CServiceRef AcquireDirectPlay() const;
    BOOL HasDirectPlay() const;
    // Puts `directPlay` (with the reference the caller hands over) in place of
    // the current object, which is closed and released; used by the search.
    void ReplaceDirectPlay(IDirectPlay4A *directPlay);

    // The service objects. Reach m_pDirectPlay only through
    // AcquireDirectPlay/HasDirectPlay: the worker may drop it at any time.
    IDirectPlay4A *m_pDirectPlay = nullptr;
    IDirectPlayLobby3A *m_pLobby = nullptr;

    std::atomic<BOOL> m_bInSession{FALSE};
    std::atomic<BOOL> m_bGuaranteed{FALSE};
    std::atomic<BOOL> m_bBlocking{FALSE};
    // Canvas and record messages go through the host's one order (TRUE), or
    // straight to the others in whatever order they arrive (FALSE: only for
    // tests that show what the order is for).
    std::atomic<BOOL> m_bOrdered{TRUE};
    std::atomic<DPID> m_idChatTarget{0};
    // The name a hosted session goes by; empty: this computer's name.
    std::string m_strSessionName;
    std::atomic<HRESULT> m_hrLast{0};
    // The password to join the chosen session with, as the session search
    // asked the user for it (user-interface thread only).
    std::string m_strJoinPassword;

    QPointer<QObject> m_hNotifyWnd;
    UINT m_nNotifyMsg = WM_SESSIONEVENT;
    vplatform::Event m_evStop{true, false};
    vplatform::Event m_evReceive{false, true};

protected:
    // Runs the session-search dialog; TRUE with the chosen session's instance
    // in `instance` when the user joined one. Tests put a search of their own
    // in its place.
    virtual BOOL RunSessionSearch(const SearchSetup &setup, GUID &instance, QWidget *parent);

private:
    // Where this participant joined; kept for joining again.
    struct RejoinTarget {
        std::string address; // the address block the search found the session at
        GUID instance = GUID_NULL;
        std::string password; // the one the user gave when joining, if any
    };
    enum class RejoinResult { Rejoined, Failed, Cancelled };
    // Worker: the session was lost with its connection; tries to join again.
    RejoinResult Rejoin();
    // One attempt on a fresh service object, left in place for Close to cut short.
    HRESULT TryRejoin(const RejoinTarget &target, DPPLAYERCLAIM &claim, DPID &id);
    // Sends what waits in m_unsent, in order, while the session takes it.
    // Caller holds m_placingLock.
    void SendUnsentLocked();

    void StartWorker();
    void ThreadProc();
    // Drops the session: destroys the local player, closes and releases the
    // service objects, empties the roster. FALSE when there was no session
    // object. Safe from either thread; only one of them does the work.
    BOOL TearDown();
    BOOL SendBlock(const void *data, DWORD size, DPID to, DWORD flags);
    // Sends `block` to everyone through the host's order and keeps it until
    // the host says where it went.
    BOOL SendOrdered(const std::vector<std::uint8_t> &block);
    // The `count` oldest blocks still on their way, as the window gets them.
    void TakePlaced(DWORD count, CReceivedMessages &out);
    // Received messages not yet handed to the window; handed over before any
    // other event so that everything keeps its order.
    void FlushReceived();
    // Whether `from` may send data: not the system id, and a player the
    // roster or the service knows.
    bool IsKnownSender(DPID from) const;
    // Takes both service objects out (under the lock); the session is over.
    void TakeObjects(IDirectPlay4A *&directPlay, IDirectPlayLobby3A *&lobby);
    void ReleaseObjects();

    mutable std::mutex m_objectsLock; // guards m_pDirectPlay and m_pLobby
    mutable std::mutex m_passwordLock; // guards m_strSessionPassword
    std::string m_strSessionPassword;
    std::mutex m_tapLock;             // guards m_sendTap
    SendTap m_sendTap;
    // This participant's ordered messages that the host has not placed yet,
    // oldest first; a send and its entry here happen under the one lock, so
    // the two threads that send keep them in the service's order.
    std::mutex m_placingLock;
    std::deque<std::vector<std::uint8_t>> m_placing;
    // Ordered messages still to send: those made while the connection was
    // away, and after a rejoin the ones the host never placed. Bounded.
    static constexpr std::size_t kMaxUnsent = 32768;
    std::deque<std::vector<std::uint8_t>> m_unsent;
    std::atomic<std::size_t> m_unsentDropped{0};
    // The last rejoin ended in a refusal (not a limit of time).
    std::atomic<bool> m_rejoinRefused{false};
    // Placements heard for the current player (DPSYS_ORDERED counts).
    DWORD m_placedHeard = 0;
    // Joined again; the window has not yet resumed the ordered messages.
    bool m_resumePending = false;
    std::atomic<BOOL> m_bReconnecting{FALSE};
    std::atomic<unsigned> m_rejoinMs{kRejoinMs};
    // Guarded by m_objectsLock: the address block last made, and where the
    // session now open was joined (nothing while hosting).
    std::string m_lastAddress;
    std::optional<RejoinTarget> m_rejoin;
    // This participant's proof of its claims to its earlier players.
    const std::uint64_t m_secret;
    CReceivedMessages m_received; // only the thread in ReceiveAll
    // Events posted to the window and not yet handled (kMaxEventsInFlight).
    const std::shared_ptr<std::atomic<int>> m_eventsInFlight = std::make_shared<std::atomic<int>>(0);
    // Waits while too many events are on their way; false once stopped.
    bool WaitForWindow();
    // Whether this thread is in ReceiveAll (and so owns m_received).
    static thread_local bool t_receiving;
    struct ReceivingScope {
        ReceivingScope() { t_receiving = true; }
        ~ReceivingScope() { t_receiving = false; }
    };
    std::thread m_worker;
    vplatform::Event m_evWorkerDone{true, false};
    std::atomic<int> m_workerTid{0};
    std::atomic<BOOL> m_bNormalPriority{TRUE};
};

// When the pending ping was sent, in days since the epoch; 0 when none is
// pending. One for the whole program: a new ping overwrites it.
extern std::atomic<double> g_pingStart;

#pragma once

// The interface calls as every implementation of the session service answers
// them. Arguments, the object's state and the result codes are decided here,
// once; a transport behind it (the network service or the in-process
// stand-in) only moves what has to leave this participant. So a caller tested
// against the stand-in meets the same answers from the network.
//
// State: Fresh until InitializeConnection succeeds, then Initialized; Open
// makes it Hosting or (through Joining) Joined; a session that ends without
// Close is Lost; Close returns to Initialized.

#include "netplay/Common.h"
#include "netplay/DPlay.h"
#include "netplay/HostAdmission.h"
#include "netplay/SessionNode.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace netplay
{

class SessionFront : public IDirectPlay4A, public IHostAdmission
{
public:
    explicit SessionFront(InboxLimits limits = {}) : m_node(limits) {}

    HRESULT Close() override;
    HRESULT CreatePlayer(DPID *id, DPNAME *name, vplatform::Event *event, void *data, DWORD dataSize,
                         DWORD flags) override;
    HRESULT DestroyPlayer(DPID id) override;
    HRESULT EnumConnections(const GUID *application, LPDPENUMCONNECTIONSCALLBACK callback, void *context,
                            DWORD flags) override;
    HRESULT EnumPlayers(GUID *instance, LPDPENUMPLAYERSCALLBACK2 callback, void *context,
                        DWORD flags) override;
    HRESULT EnumSessions(DPSESSIONDESC2 *desc, DWORD timeout, LPDPENUMSESSIONSCALLBACK2 callback,
                         void *context, DWORD flags) override;
    HRESULT GetPlayerFlags(DPID id, DWORD *flags) override;
    HRESULT GetSessionDesc(void *data, DWORD *size) override;
    HRESULT InitializeConnection(void *connection, DWORD flags) override;
    HRESULT Open(DPSESSIONDESC2 *desc, DWORD flags) override;
    HRESULT Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size) override;
    HRESULT Send(DPID from, DPID to, DWORD flags, void *data, DWORD size) override;
    HRESULT SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT *chat) override;
    // A description's lpszPasswordA: given to Open(DPOPEN_CREATE) or
    // SetSessionDesc it is the session's password (empty: none; null leaves
    // SetSessionDesc's unchanged), and DPSESSION_PASSWORDREQUIRED follows it;
    // given to Open(DPOPEN_JOIN) it is the password to join with. At most
    // kMaxPasswordBytes are kept. It never travels and is never handed out.
    HRESULT SetSessionDesc(DPSESSIONDESC2 *desc, DWORD flags) override;

    HRESULT BarPlayer(DPID id) override;
    HRESULT LiftBars() override;
    std::size_t BarCount() override;
    bool PasswordsSlowed() override;

protected:
    enum class State { Fresh, Initialized, Hosting, Joining, Joined, Lost };

    // A message or chat line for players of other participants.
    struct Outgoing {
        DPID from;
        DPID to; // DPID_ALLPLAYERS or one player of another participant
        bool chat;
        bool guaranteed;
        std::string_view body; // the message, or the chat line's text
        bool ordered = false;  // DPSEND_ORDERED: to every player, in the host's one order
    };

    // ---- the transport ------------------------------------------------------
    // Every hook is called without the front's lock held, from the caller's
    // thread, after the front has checked arguments and state.

    // Where later searches and joins go: an address or a name, and a port
    // (0: the service's own). A failure is returned to the caller.
    virtual HRESULT SetTarget(const std::string &host, std::uint16_t port) = 0;
    // Starts asking the target for its sessions (or keeps asking).
    virtual void StartSearch() = 0;
    // A blocking search waits this long for answers.
    virtual void AwaitAnswers(DWORD timeoutMs) = 0;
    virtual void StopSearch() = 0;
    // The sessions the target has answered with so far.
    virtual std::vector<FoundSession> SessionsHeard() = 0;
    // Opens `info` (already in the view) for others to find and join.
    virtual HRESULT HostSession(const SessionInfo &info) = 0;
    // Joins a session the last search reported; the view is open on its
    // description. On success the transport has entered the players there
    // and moved the state from Joining to Joined.
    virtual HRESULT JoinSession(const FoundSession &found) = 0;
    // Creates a player of this participant and enters it everywhere. A
    // joiner's `claim` (may be null) names the player it had before its
    // connection was lost; the transport fills in its answer.
    virtual HRESULT AddLocalPlayer(const std::string &name, vplatform::Event *event, bool hosting, DPID *id,
                                   DPPLAYERCLAIM *claim) = 0;
    // A local player has left the view; the others must hear of it.
    virtual void LocalPlayerRemoved(DPID id, bool hosting) = 0;
    // Carries `m` to its recipients elsewhere (the front delivers to local
    // ones). DPERR_BUSY when a guaranteed message cannot be taken now. An
    // ordered message is handed over even when nobody else is there: the
    // transport gives it its place and tells the local players
    // (SessionNode::DeliverOrdered) where it went.
    virtual HRESULT Transmit(const Outgoing &m, bool hosting) = 0;
    // The host's new session description, for everyone else.
    virtual void PublishSession(const SessionInfo &info) = 0;
    // Leaves the session, if any, and stops searching.
    virtual void LeaveSession() = 0;
    // Host: bars the address of the participant who owns `id` (another
    // participant's player) and cuts it off; lifts every bar; counts them.
    virtual HRESULT BarOwner(DPID id) = 0;
    virtual void LiftAllBars() = 0;
    virtual std::size_t Bars() = 0;
    // Host: whether every password try is slowed now.
    virtual bool PasswordTriesSlowed() { return false; }

    // ---- for the transport --------------------------------------------------
    State GetState() const;
    // Moves from `from` to `to`; false (and no change) in any other state.
    bool Transition(State from, State to);
    // The open session is gone without Close: every local player is told,
    // once, why (DPLOST_*), and every later send fails with DPERR_SESSIONLOST.
    void SessionLost(DWORD reason);
    // Hosting: the session's password; joining: the one to join with. Empty
    // for none.
    std::string Password() const;

    SessionNode m_node;

private:
    // DP_OK with `hosting` while a session is open; otherwise the result a
    // call that needs one returns.
    HRESULT SessionState(bool *hosting) const;
    // Checks the sender and recipient, then delivers to local players and
    // hands the rest to the transport.
    HRESULT Deliver(const Outgoing &m);

    mutable std::mutex m_mutex; // guards the fields below
    State m_state = State::Fresh;
    std::vector<FoundSession> m_reported; // what the last search reported
    std::string m_password;
};

} // namespace netplay

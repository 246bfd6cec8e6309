/*
 * Answers the program's session calls: checks arguments and state, then passes the work to m_node,
 * which keeps the session and its players, and to the steps that search, host, join and transmit.
 * InitializeConnection leads from Fresh to Initialized; Open goes on to Hosting, or through
 * Joining to Joined; SessionLost turns either into Lost, and Close leads back to Initialized.
 * m_mutex guards the state, the password and the reported sessions, and is released before the
 * node, the network steps or the program's callbacks are called.
 */
#include "netplay/SessionFront.h"

#include "netplay/KeyExchange.h"

#include <algorithm>
#include <cstdlib>

namespace netplay
{

SessionFront::State SessionFront::GetState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

// Test and change happen under one lock, so when two threads try the same step only one gets true
// and does what follows from it.
bool SessionFront::Transition(State from, State to)
{
    std::lock_guard lock(m_mutex);
    if (m_state != from)
        return false;
    m_state = to;
    return true;
}

void SessionFront::SessionLost(DWORD reason)
{
    // Of several reports of one loss only the first finds the session Hosting or Joined, so the
    // program is told once. In other states, Joining included, the report is dropped.
    if (Transition(State::Joined, State::Lost) || Transition(State::Hosting, State::Lost))
        m_node.DeliverSessionLost(reason);
}

// The gate for calls that need a session. `hosting` is written only with DP_OK; Fresh, Initialized
// and Joining all give DPERR_NOCONNECTION.
HRESULT SessionFront::SessionState(bool *hosting) const
{
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::Hosting:
        *hosting = true;
        return DP_OK;
    case State::Joined:
        *hosting = false;
        return DP_OK;
    case State::Lost:
        return DPERR_SESSIONLOST;
    default:
        return DPERR_NOCONNECTION;
    }
}

std::string SessionFront::Password() const
{
    std::lock_guard lock(m_mutex);
    return m_password;
}

namespace
{
// The password a description carries, cut to what a session keeps.
std::string PasswordOf(const DPSESSIONDESC2 &desc)
{
    return desc.lpszPasswordA ? BoundedText(desc.lpszPasswordA, kMaxPasswordBytes) : std::string();
}
// The session's flags say whether it needs a password, and only that does.
void MarkPassword(SessionInfo &info, const std::string &password)
{
    // The flag follows the password both ways, whatever flags the caller's description held.
    if (password.empty())
        info.flags &= ~DPSESSION_PASSWORDREQUIRED;
    else
        info.flags |= DPSESSION_PASSWORDREQUIRED;
}
} // namespace

HRESULT SessionFront::Close()
{
    // The state is reset last. Were it reset first, an Open on another thread could begin a
    // session that the End below would then take down.
    LeaveSession();
    m_node.End();
    std::lock_guard lock(m_mutex);
    m_reported.clear();
    m_password.clear();
    // A service that was never initialized stays Fresh, so closing it does not stand in for
    // InitializeConnection.
    if (m_state != State::Fresh)
        m_state = State::Initialized;
    return DP_OK;
}

HRESULT SessionFront::InitializeConnection(void *connection, DWORD flags)
{
    std::string host;
    if (const HRESULT hr = ReadConnection(connection, flags, host); FAILED(hr))
        return hr;
    std::uint16_t port = 0;
    // "somehost:5000" becomes "somehost" and 5000; without a colon the port stays 0, which is why
    // a written 0 is refused below.
    if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        char *end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
        // strtoul stops at the first character that is no digit, so "50x" is caught by `end`; a
        // number too large for it comes back as its maximum and fails the range check.
        if (digits.empty() || *end != '\0' || value == 0 || value > 0xFFFF)
            return DPERR_NOCONNECTION;
        port = static_cast<std::uint16_t>(value);
        host.resize(colon);
    }
    if (host.empty())
        return DPERR_NOCONNECTION;
    {
        std::lock_guard lock(m_mutex);
        // Initialized is let through as well, so the target can be changed until a session is
        // opened.
        if (m_state != State::Fresh && m_state != State::Initialized)
            return DPERR_ALREADYINITIALIZED;
    }
    if (const HRESULT hr = SetTarget(host, port); FAILED(hr))
        return hr;
    // Reached only once the target is set, so a failure leaves a Fresh service Fresh. For one
    // already Initialized this does nothing.
    Transition(State::Fresh, State::Initialized);
    return DP_OK;
}

HRESULT SessionFront::EnumConnections(const GUID *, LPDPENUMCONNECTIONSCALLBACK callback, void *context,
                                      DWORD)
{
    return EnumTcpIpConnection(callback, context);
}

HRESULT SessionFront::EnumSessions(DPSESSIONDESC2 *desc, DWORD timeout, LPDPENUMSESSIONSCALLBACK2 callback,
                                   void *context, DWORD flags)
{
    // Comes before the argument checks, so a search can be stopped without a description or
    // callback.
    if (flags & DPENUMSESSIONS_STOPASYNC) {
        StopSearch();
        return DP_OK;
    }
    if (!desc || desc->dwSize != sizeof(DPSESSIONDESC2) || !callback)
        return DPERR_INVALIDPARAMS;
    switch (GetState()) {
    case State::Fresh:
        return DPERR_UNINITIALIZED;
    case State::Initialized:
        break;
    default:
        return DPERR_ALREADYINITIALIZED;
    }
    // A blocking call searches, waits (a timeout of 0 means 1000 ms), takes the answers and stops.
    // An asynchronous one reports what has been heard so far and leaves the search running, so the
    // program calls again for later answers.
    const bool blocking = !(flags & DPENUMSESSIONS_ASYNC);
    StartSearch();
    if (blocking)
        AwaitAnswers(timeout ? timeout : 1000);
    std::vector<FoundSession> sessions = SessionsHeard();
    if (blocking)
        StopSearch();
    {
        // Stored before the callbacks run, without the lock held while they do. The list replaces
        // the last one, so a session missing from the newest search can no longer be joined.
        std::lock_guard lock(m_mutex);
        m_reported = sessions;
    }
    ReportSessions(sessions, desc->guidApplication, flags, callback, context);
    return DP_OK;
}

HRESULT SessionFront::Open(DPSESSIONDESC2 *desc, DWORD flags)
{
    SessionInfo info;
    if (!SessionFromDesc(desc, info))
        return DPERR_INVALIDPARAMS;
    if (flags != DPOPEN_CREATE && flags != DPOPEN_JOIN)
        return DPERR_INVALIDFLAGS;
    FoundSession found;
    {
        // For a join, checking the state and claiming Joining share one lock, so a second Open is
        // refused while the first is still connecting.
        std::lock_guard lock(m_mutex);
        if (m_state == State::Fresh)
            return DPERR_UNINITIALIZED;
        if (m_state != State::Initialized)
            return DPERR_ALREADYINITIALIZED;
        if (flags == DPOPEN_JOIN) {
            // Only a session that a search has reported can be joined.
            auto it = std::find_if(m_reported.begin(), m_reported.end(), [&](const FoundSession &f) {
                return f.session.instance == info.instance;
            });
            if (it == m_reported.end())
                return DPERR_NOSESSIONS;
            // A session of another version would misread what we send.
            if (it->version != kServiceProtocolVersion)
                return DPERR_OTHERVERSION;
            // Copied, because m_reported may be replaced as soon as the lock is released.
            found = *it;
            m_state = State::Joining;
        }
        m_password = PasswordOf(*desc);
    }
    if (flags == DPOPEN_CREATE) {
        // A new session always gets a new identifier, whatever the description held.
        info.instance = NewGuid();
        MarkPassword(info, Password());
        m_node.Begin(info);
        // The state is still Initialized here, so after a failure ending the node's session is
        // enough for Open to be tried again.
        if (const HRESULT hr = HostSession(info); FAILED(hr)) {
            m_node.End();
            return hr;
        }
        Transition(State::Initialized, State::Hosting);
        return DP_OK;
    }
    m_node.Begin(found.session);
    if (const HRESULT hr = JoinSession(found); FAILED(hr)) {
        // If the state has already left Joining, as when Close ran on another thread, that call
        // has ended the node's session; a second End could hit one begun since.
        if (Transition(State::Joining, State::Initialized))
            m_node.End();
        return hr;
    }
    Transition(State::Joining, State::Joined);
    return DP_OK;
}

HRESULT SessionFront::CreatePlayer(DPID *id, DPNAME *name, vplatform::Event *event, void *data, DWORD dataSize,
                                   DWORD)
{
    if (!id)
        return DPERR_INVALIDPARAMS;
    // Player data is kept by nobody; this service reads its own claim there.
    auto *claim = static_cast<DPPLAYERCLAIM *>(data);
    // Both sizes must match before the data is taken for a claim, and dataSize is tested first so
    // that dwSize is not read from a shorter block. Other data is ignored, not refused. A claim's
    // dwPlacedUnheard is zeroed at once, so it reads 0 on the early returns too.
    if (!data || dataSize != sizeof(DPPLAYERCLAIM) || claim->dwSize != sizeof(DPPLAYERCLAIM))
        claim = nullptr;
    else
        claim->dwPlacedUnheard = 0;
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!RoomForPlayer(m_node.Session(), m_node.PlayerCount()))
        return DPERR_CANTADDPLAYER;
    return AddLocalPlayer(PlayerNameText(name), event, hosting, id, hosting ? nullptr : claim);
}

HRESULT SessionFront::DestroyPlayer(DPID id)
{
    if (!m_node.IsLocal(id))
        return DPERR_INVALIDPLAYER;
    m_node.RemovePlayer(id);
    bool hosting = false;
    // The player is gone locally by now, so the call succeeds even when the session is lost.
    if (SUCCEEDED(SessionState(&hosting)))
        LocalPlayerRemoved(id, hosting); // a session already gone has nobody else to tell
    return DP_OK;
}

HRESULT SessionFront::EnumPlayers(GUID *instance, LPDPENUMPLAYERSCALLBACK2 callback, void *context, DWORD)
{
    if (instance)
        return DPERR_INVALIDPARAMS; // only the open session's players are known
    return m_node.EnumPlayers(callback, context);
}

HRESULT SessionFront::GetPlayerFlags(DPID id, DWORD *flags)
{
    return m_node.GetPlayerFlags(id, flags);
}

HRESULT SessionFront::GetSessionDesc(void *data, DWORD *size)
{
    return m_node.GetSessionDesc(data, size);
}

HRESULT SessionFront::Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size)
{
    // The state is not checked, so what the node still holds can be read after the session is
    // lost.
    return m_node.Receive(from, to, flags, data, size);
}

HRESULT SessionFront::Deliver(const Outgoing &m)
{
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!m_node.IsLocal(m.from) || (m.to != DPID_ALLPLAYERS && !m_node.HasPlayer(m.to)))
        return DPERR_INVALIDPLAYER;
    const bool toLocal = m.to != DPID_ALLPLAYERS && m_node.IsLocal(m.to);
    // For a message to all, any player beyond the local ones means somebody remote: 3 players with
    // 2 local are transmitted to, 2 with 2 local are not. An ordered message is transmitted either
    // way.
    const bool toRemote =
        m.ordered || (m.to == DPID_ALLPLAYERS ? m_node.PlayerCount() > m_node.LocalPlayers().size() : !toLocal);
    // Transmitting comes first: if it fails, no local player has heard the message, and a retry
    // does not repeat it to them.
    if (toRemote)
        if (const HRESULT hr = Transmit(m, hosting); FAILED(hr))
            return hr;
    if (m.to == DPID_ALLPLAYERS || toLocal) {
        const Delivery d =
            m.chat ? m_node.DeliverChat(m.from, m.to, m.body)
                   : m_node.DeliverMessage(m.from, m.to, m.body.data(), m.body.size(), m.guaranteed);
        if (d == Delivery::Overflow)
            return DPERR_BUSY;
    }
    return DP_OK;
}

HRESULT SessionFront::Send(DPID from, DPID to, DWORD flags, void *data, DWORD size)
{
    if (!data || size == 0)
        return DPERR_INVALIDPARAMS;
    if (size > kMaxSendSize)
        return DPERR_SENDTOOBIG;
    const bool ordered = (flags & DPSEND_ORDERED) != 0;
    // An ordered message must go to everybody; below, the ordered flag also makes it guaranteed,
    // whether or not the caller asked for that.
    if (ordered && to != DPID_ALLPLAYERS)
        return DPERR_INVALIDPARAMS;
    return Deliver(Outgoing{from, to, false, ordered || (flags & DPSEND_GUARANTEED) != 0,
                            std::string_view(static_cast<const char *>(data), size), ordered});
}

HRESULT SessionFront::SendChatMessage(DPID from, DPID to, DWORD, DPCHAT *chat)
{
    if (!chat || !chat->lpszMessageA)
        return DPERR_INVALIDPARAMS;
    // Outgoing only views this text, so it must live until Deliver returns. Chat is sent as
    // guaranteed whatever flags were given.
    const std::string text = BoundedText(chat->lpszMessageA, kMaxChatBytes);
    return Deliver(Outgoing{from, to, true, true, text});
}

HRESULT SessionFront::SetSessionDesc(DPSESSIONDESC2 *desc, DWORD flags)
{
    if (flags != 0)
        return DPERR_INVALIDFLAGS;
    SessionInfo update;
    if (!SessionFromDesc(desc, update))
        return DPERR_INVALIDPARAMS;
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!hosting)
        return DPERR_ACCESSDENIED;
    std::string password;
    {
        std::lock_guard lock(m_mutex);
        // A null password keeps the present one, while an empty one removes it and with it the
        // flag that a password is needed.
        if (desc->lpszPasswordA)
            m_password = PasswordOf(*desc);
        password = m_password;
    }
    SessionInfo info = m_node.Session();
    ApplySessionChanges(info, update);
    // Must follow ApplySessionChanges, so that the flag matches the kept password whatever the
    // update brought.
    MarkPassword(info, password);
    m_node.SetSession(info);
    PublishSession(info);
    return DP_OK;
}

HRESULT SessionFront::BarPlayer(DPID id)
{
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!hosting)
        return DPERR_ACCESSDENIED;
    // Only a single remote player can be barred: neither everybody at once nor one of the host's
    // own.
    if (id == DPID_ALLPLAYERS || !m_node.HasPlayer(id) || m_node.IsLocal(id))
        return DPERR_INVALIDPLAYER;
    return BarOwner(id);
}

HRESULT SessionFront::LiftBars()
{
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!hosting)
        return DPERR_ACCESSDENIED;
    LiftAllBars();
    return DP_OK;
}

std::size_t SessionFront::BarCount()
{
    bool hosting = false;
    // `hosting` counts only after SessionState has succeeded; without a hosted session the answer
    // is 0, not an error.
    return SUCCEEDED(SessionState(&hosting)) && hosting ? Bars() : 0;
}

bool SessionFront::PasswordsSlowed()
{
    bool hosting = false;
    return SUCCEEDED(SessionState(&hosting)) && hosting && PasswordTriesSlowed();
}

IHostAdmission *HostAdmissionOf(IDirectPlay4A *service)
{
    // Gives null when `service` is null or is not a SessionFront, so callers must check the
    // result.
    return dynamic_cast<SessionFront *>(service);
}

} // namespace netplay

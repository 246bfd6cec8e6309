/*
 * Objects of one network exchange sessions, players and messages by calling straight into each
 * other's nodes, on the thread of whoever acts. The network's list of sessions is the meeting
 * point: hosting adds an entry, searching and joining look entries up by address, and leaving
 * takes the object out again. One mutex, the network's, guards sessions, membership and the
 * injected faults. It is not recursive, so a method that holds it must not call another that locks
 * it, nor the front's methods that lead back into the transport.
 */
#include "netplay/FakeDirectPlay.h"

#include "netplay/Address.h"
#include "netplay/Common.h"

#include <algorithm>
#include <map>
#include <set>

namespace netplay
{

// Shared by the network's list and by each member's m_session. The raw pointers hold no reference;
// they stay valid because an object's last Release takes it out of here before deleting it. An
// object can be in `members` without owning any player.
struct FakeSession {
    std::string address;
    FakeDirectPlay *host;
    std::map<DPID, FakeDirectPlay *> owners; // every player and the object it lives on
    std::vector<FakeDirectPlay *> members;   // host first
    std::set<std::string> barred;            // addresses the host sent away
};

// ---------------------------------------------------------------------------
// FakeNetwork

FakeNetwork::FakeNetwork() : m_nextId(FirstPlayerId()) {}

FakeNetwork::~FakeNetwork() = default;

void FakeNetwork::SetAddressForNew(std::string address)
{
    std::lock_guard lock(m_mutex);
    m_addressForNew = std::move(address);
}

FakeDirectPlay *FakeNetwork::Create()
{
    std::lock_guard lock(m_mutex);
    // The object starts with one reference, which is the caller's. m_objects adds none, so the
    // entry lasts only until the last Release. The address is copied in, so a later
    // SetAddressForNew does not move this object.
    auto *object = new FakeDirectPlay(*this, m_addressForNew);
    m_objects.push_back(object);
    return object;
}

HRESULT FakeNetwork::CreateDirectPlay(IDirectPlay4A **out)
{
    if (!out)
        return DPERR_INVALIDPARAMS;
    *out = Create();
    return DP_OK;
}

HRESULT FakeNetwork::CreateLobby(IDirectPlayLobby3A **out)
{
    if (!out)
        return DPERR_INVALIDPARAMS;
    *out = netplay::CreateLobby();
    return *out ? DP_OK : E_OUTOFMEMORY;
}

std::vector<FakeDirectPlay *> FakeNetwork::Objects()
{
    std::lock_guard lock(m_mutex);
    // The list is a copy and its pointers carry no references; one of them dangles as soon as its
    // object is released for the last time.
    return m_objects;
}

// ---------------------------------------------------------------------------
// FakeDirectPlay: faults and injection

FakeDirectPlay::FakeDirectPlay(FakeNetwork &network, std::string address)
    : m_network(network), m_address(std::move(address))
{
}

FakeDirectPlay::~FakeDirectPlay() = default;

void FakeDirectPlay::FailReceivesBufferTooSmall(int count)
{
    std::lock_guard lock(m_network.m_mutex);
    m_tooSmallLeft = count;
}

void FakeDirectPlay::RefuseSends(HRESULT hr)
{
    std::lock_guard lock(m_network.m_mutex);
    m_refusal = hr;
}

void FakeDirectPlay::SetInitializeResult(HRESULT hr)
{
    std::lock_guard lock(m_network.m_mutex);
    m_initializeResult = hr;
}

void FakeDirectPlay::LoseSession(DWORD reason)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return;
    // The object leaves before it is told of the loss. `reason` reaches only this object: if it
    // was the host, the other members lose the session too, but with DPLOST_ENDED.
    LeaveLocked();
    SessionLost(reason);
}

void FakeDirectPlay::InjectMessage(DPID from, DPID to, const void *data, std::size_t size)
{
    // Goes into this object's node alone. Other members see nothing, and Sent() has no record of
    // it.
    m_node.DeliverMessage(from, to, data, size, true);
}

void FakeDirectPlay::InjectChat(DPID from, DPID to, const std::string &text)
{
    m_node.DeliverChat(from, to, text);
}

void FakeDirectPlay::InjectPlayerCreated(DPID id, const std::string &name, DWORD flags)
{
    // The local flag is stripped because the injected player has no event here and counts as
    // someone else's. Its id is not entered in the session's owners, so a message that Transmit
    // gets for it is delivered to nobody.
    m_node.AddPlayer(id, name, flags & ~DPPLAYER_LOCAL, nullptr, true);
}

void FakeDirectPlay::InjectPlayerDestroyed(DPID id)
{
    m_node.RemovePlayer(id);
}

std::vector<FakeDirectPlay::SendRecord> FakeDirectPlay::Sent() const
{
    std::lock_guard lock(m_network.m_mutex);
    return m_sent;
}

HRESULT FakeDirectPlay::Refusal() const
{
    std::lock_guard lock(m_network.m_mutex);
    return m_refusal;
}

void FakeDirectPlay::Record(SendRecord record)
{
    std::lock_guard lock(m_network.m_mutex);
    m_sent.push_back(std::move(record));
}

// ---------------------------------------------------------------------------
// The interface: reference counting and the faults in front of the front

ULONG FakeDirectPlay::AddRef()
{
    std::lock_guard lock(m_network.m_mutex);
    return static_cast<ULONG>(++m_refs);
}

ULONG FakeDirectPlay::Release()
{
    int left;
    {
        std::lock_guard lock(m_network.m_mutex);
        left = --m_refs;
        if (left == 0) {
            // Leaving and unlisting happen in the same locked step as the count reaching zero, so
            // no other member can deliver to an object about to be deleted.
            LeaveLocked();
            std::erase(m_network.m_objects, this);
        }
    }
    if (left == 0)
        delete this;
    // Returns the local copy, since m_refs may be gone with the object by now.
    return static_cast<ULONG>(left);
}

HRESULT FakeDirectPlay::InitializeConnection(void *connection, DWORD flags)
{
    {
        std::lock_guard lock(m_network.m_mutex);
        if (m_initializeResult != DP_OK)
            return m_initializeResult;
    }
    return SessionFront::InitializeConnection(connection, flags);
}

HRESULT FakeDirectPlay::Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size)
{
    {
        std::lock_guard lock(m_network.m_mutex);
        // The count is used up only when a message is waiting and the caller passed a size. The
        // peek leaves the message queued: with a count of 2 and one message waiting, two calls
        // report the needed size and the third is answered by the front.
        if (m_tooSmallLeft > 0 && size && m_node.QueuedMessages() > 0) {
            // Ask for the size the message needs, as a real too-small
            // buffer would.
            DWORD needed = 0;
            DPID f = 0, t = 0;
            m_node.Receive(&f, &t, flags | DPRECEIVE_PEEK, nullptr, &needed);
            --m_tooSmallLeft;
            *size = needed;
            return DPERR_BUFFERTOOSMALL;
        }
    }
    return SessionFront::Receive(from, to, flags, data, size);
}

HRESULT FakeDirectPlay::Send(DPID from, DPID to, DWORD flags, void *data, DWORD size)
{
    // Refusal and Record each take the lock for themselves, leaving it free while the front runs,
    // since Transmit locks it again. A refused send skips the front, so nobody receives it, but it
    // is still recorded with its result.
    HRESULT hr = Refusal();
    if (hr == DP_OK)
        hr = SessionFront::Send(from, to, flags, data, size);
    std::string bytes = data ? std::string(static_cast<const char *>(data), size) : std::string();
    Record(SendRecord{from, to, flags, std::move(bytes), false, hr});
    return hr;
}

HRESULT FakeDirectPlay::SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT *chat)
{
    HRESULT hr = Refusal();
    if (hr == DP_OK)
        hr = SessionFront::SendChatMessage(from, to, flags, chat);
    // The text is read only up to kMaxChatBytes, and a null chat is recorded as an empty line.
    std::string text = chat ? BoundedText(chat->lpszMessageA, kMaxChatBytes) : std::string();
    Record(SendRecord{from, to, flags, std::move(text), true, hr});
    return hr;
}

// ---------------------------------------------------------------------------
// The transport

// Its players vanish for everyone else, and when it hosted, everyone else
// loses the session.
void FakeDirectPlay::LeaveLocked()
{
    // Moving the pointer into a local keeps the session alive until the end of this method, even
    // after it is erased from the network's list, and makes a second call do nothing.
    std::shared_ptr<FakeSession> session = std::move(m_session);
    m_session.reset();
    if (!session)
        return;
    std::erase(session->members, this);
    // The ids are collected first, because erasing from `owners` inside the loop over it would
    // invalidate the iterator.
    std::vector<DPID> mine;
    for (const auto &[id, owner] : session->owners)
        if (owner == this)
            mine.push_back(id);
    for (DPID id : mine) {
        session->owners.erase(id);
        for (FakeDirectPlay *member : session->members)
            member->m_node.RemovePlayer(id);
    }
    // The host's players have already been removed from the other nodes, so members see those
    // players go before the session is lost. Each member's pointer is cleared first, which makes
    // its later calls find no session.
    if (session->host == this) {
        for (FakeDirectPlay *member : session->members) {
            member->m_session.reset();
            member->SessionLost(DPLOST_ENDED);
        }
        std::erase(m_network.m_sessions, session);
    }
}

HRESULT FakeDirectPlay::SetTarget(const std::string &host, std::uint16_t)
{
    std::lock_guard lock(m_network.m_mutex);
    m_target = host;
    return DP_OK;
}

std::vector<FoundSession> FakeDirectPlay::SessionsHeard()
{
    std::lock_guard lock(m_network.m_mutex);
    std::vector<FoundSession> found;
    for (const auto &session : m_network.m_sessions)
        if (session->address == m_target)
            found.push_back(
                FoundSession{session->host->m_node.Session(), static_cast<DWORD>(session->owners.size())});
    return found;
}

HRESULT FakeDirectPlay::HostSession(const SessionInfo &)
{
    std::lock_guard lock(m_network.m_mutex);
    for (const auto &session : m_network.m_sessions)
        if (session->address == m_address)
            return DPERR_CANTCREATESESSION; // the address's port is taken
    // The session starts with its host as the sole member and no players; `owners` fills only
    // through AddLocalPlayer.
    auto session = std::make_shared<FakeSession>(FakeSession{m_address, this, {}, {this}, {}});
    m_network.m_sessions.push_back(session);
    m_session = session;
    return DP_OK;
}

HRESULT FakeDirectPlay::JoinSession(const FoundSession &found)
{
    std::lock_guard lock(m_network.m_mutex);
    for (const auto &session : m_network.m_sessions) {
        // The host's current settings decide, not those in `found`. The instance must still match,
        // so a new session opened at the same address since the search is not joined by mistake.
        const SessionInfo hostInfo = session->host->m_node.Session();
        if (session->address != m_target || hostInfo.instance != found.session.instance)
            continue;
        if (session->barred.count(m_address))
            return DPERR_ACCESSDENIED;
        // In one process nothing travels: the passwords are simply compared.
        if (session->host->Password() != Password())
            return DPERR_INVALIDPASSWORD;
        // Players are counted here, not members: a participant that has joined but created no
        // player takes up no place.
        if (!AcceptsNewPlayer(hostInfo, session->owners.size()))
            return DPERR_NONEWPLAYERS;
        m_node.SetSession(hostInfo);
        // Only the session-host flag is carried over. Players that are local to the host would
        // otherwise appear local here as well.
        for (const auto &p : session->host->m_node.Snapshot())
            m_node.AddPlayer(p.id, p.name, p.flags & DPPLAYER_SESSIONHOST, nullptr, false);
        session->members.push_back(this);
        m_session = session;
        // The state changes while the lock is still held, so the host cannot leave between this
        // object becoming a member and becoming Joined.
        Transition(State::Joining, State::Joined);
        return DP_OK;
    }
    return DPERR_NOSESSIONS; // closed since the search
}

HRESULT FakeDirectPlay::BarOwner(DPID id)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return DPERR_NOCONNECTION;
    const auto owner = m_session->owners.find(id);
    if (owner == m_session->owners.end() || owner->second == this)
        return DPERR_INVALIDPLAYER;
    // The bar is on the address, so it shuts out every object created with the same one. Barring
    // two players at one address leaves a single entry, and Bars() then returns 1.
    m_session->barred.insert(owner->second->m_address);
    return DP_OK;
}

void FakeDirectPlay::LiftAllBars()
{
    std::lock_guard lock(m_network.m_mutex);
    if (m_session)
        m_session->barred.clear();
}

std::size_t FakeDirectPlay::Bars()
{
    std::lock_guard lock(m_network.m_mutex);
    return m_session ? m_session->barred.size() : 0;
}

HRESULT FakeDirectPlay::AddLocalPlayer(const std::string &name, vplatform::Event *event, bool hosting,
                                       DPID *id, DPPLAYERCLAIM *)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return DPERR_NOCONNECTION; // lost meanwhile
    // Ids come from one counter for the whole network, not one per session.
    const DPID newId = m_network.m_nextId;
    m_network.m_nextId = NextPlayerId(newId);
    const DWORD hostFlag = hosting ? DPPLAYER_SESSIONHOST : 0;
    // The owner is entered before any node hears of the player, under the same lock, so a reply to
    // the new id finds its object.
    m_session->owners[newId] = this;
    for (FakeDirectPlay *member : m_session->members) {
        if (member == this)
            member->m_node.AddPlayer(newId, name, hostFlag | DPPLAYER_LOCAL, event, true);
        else
            member->m_node.AddPlayer(newId, name, hostFlag, nullptr, true);
    }
    *id = newId;
    return DP_OK;
}

void FakeDirectPlay::LocalPlayerRemoved(DPID id, bool)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return;
    m_session->owners.erase(id);
    // Only the other members' nodes are told; this object's own node is not touched here.
    for (FakeDirectPlay *member : m_session->members)
        if (member != this)
            member->m_node.RemovePlayer(id);
}

HRESULT FakeDirectPlay::Transmit(const Outgoing &m, bool)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return DP_OK; // the session went meanwhile: nobody to reach
    for (FakeDirectPlay *member : m_session->members) {
        if (member == this)
            continue;
        // A message to one player goes only to the object that owns it. With members A, B and C, a
        // message from A to B's player skips C; an id without an owner reaches nobody and still
        // gives DP_OK. A message to all players is delivered once to each other member's node,
        // however many players live there.
        if (m.to != DPID_ALLPLAYERS) {
            auto it = m_session->owners.find(m.to);
            if (it == m_session->owners.end() || it->second != member)
                continue;
        }
        if (m.chat)
            member->m_node.DeliverChat(m.from, m.to, m.body);
        else
            member->m_node.DeliverMessage(m.from, m.to, m.body.data(), m.body.size(), m.guaranteed);
    }
    // Every delivery happens under the network's lock, so this is already
    // one order that every member sees alike; the sender learns its place.
    if (m.ordered)
        m_node.DeliverOrdered(1);
    return DP_OK;
}

void FakeDirectPlay::PublishSession(const SessionInfo &info)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return;
    // Members hold their own copy of the settings, which is replaced here. Searchers need no
    // notice, as SessionsHeard reads the host's node directly.
    for (FakeDirectPlay *member : m_session->members)
        if (member != this)
            member->m_node.SetSession(info);
}

void FakeDirectPlay::LeaveSession()
{
    std::lock_guard lock(m_network.m_mutex);
    LeaveLocked();
}

} // namespace netplay

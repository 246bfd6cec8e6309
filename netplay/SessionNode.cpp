/*
 * Keeps the player table and receive queue of one participant under a single mutex, and turns
 * queued entries into message records when they are read. The Deliver methods, AddPlayer and
 * RemovePlayer build an Entry and pass it to QueueLocked, directly or once per local player
 * through QueueForLocalsLocked; Receive later finds, renders and removes it. Methods ending in
 * Locked expect the caller to hold m_mutex, which is not recursive, so they must not call the
 * public methods that lock it. m_inboxBytes has to equal the sum of RenderedSize over the queue,
 * so code that adds or erases an entry adjusts both together.
 */
#include "netplay/SessionNode.h"

#include "platform/Event.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace netplay
{

std::string BoundedText(const char *text, std::size_t maxBytes)
{
    if (!text)
        return {};
    // The scan stops at most four bytes past the limit, so an overlong or unterminated text is
    // never read to its end, yet the truncation can still see that the text goes on. With maxBytes
    // 255 at most 259 bytes are looked at.
    return vplatform::Utf8Truncate(std::string_view(text, strnlen(text, maxBytes + 4)), maxBytes);
}

void SessionNode::Begin(const SessionInfo &info)
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_info = info;
    m_players.clear();
    m_inbox.clear();
    m_inboxBytes = 0;
}

// The description in m_info stays, so Session() still returns it afterwards; m_open is what makes
// GetSessionDesc and EnumPlayers refuse.
void SessionNode::End()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_players.clear();
    m_inbox.clear();
    m_inboxBytes = 0;
}

bool SessionNode::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

SessionInfo SessionNode::Session() const
{
    std::lock_guard lock(m_mutex);
    return m_info;
}

void SessionNode::SetSession(const SessionInfo &info)
{
    std::lock_guard lock(m_mutex);
    m_info = info;
}

Delivery SessionNode::AddPlayer(DPID id, std::string name, DWORD flags, vplatform::Event *localEvent,
                                bool announce)
{
    std::lock_guard lock(m_mutex);
    // An id that is already present is overwritten. The name is copied here because the entry
    // below takes the original by move.
    m_players[id] = Player{name, flags, localEvent, announce};
    if (!announce)
        return Delivery::Queued;
    // The player is already in the table, so the count includes it: the third player to arrive is
    // announced with 3. If queueing overflows, the player still stays entered and the result only
    // reports the failed announcement.
    Entry e{Kind::CreatePlayer, DPID_SYSMSG, 0, id, static_cast<DWORD>(m_players.size()), std::move(name)};
    return QueueForLocalsLocked(e, id, true, false);
}

// The entry copies the name before the erase destroys it, and the erase comes before queueing so
// that the leaver is no longer a possible recipient.
Delivery SessionNode::RemovePlayer(DPID id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_players.find(id);
    if (it == m_players.end())
        return Delivery::Queued;
    Entry e{Kind::DestroyPlayer, DPID_SYSMSG, 0, id, 0, it->second.name};
    const bool announced = it->second.announced;
    m_players.erase(it);
    const Delivery delivery = QueueForLocalsLocked(e, id, true, announced);
    // Messages still queued for a player that is gone can never be read
    // by it; Receive with DPRECEIVE_ALL would hand them to nobody useful.
    for (auto q = m_inbox.begin(); q != m_inbox.end();) {
        if (q->to == id) {
            // Subtract before erasing, since the size is worked out from the entry itself.
            m_inboxBytes -= RenderedSize(*q);
            q = m_inbox.erase(q);
        } else {
            ++q;
        }
    }
    return delivery;
}

bool SessionNode::HasPlayer(DPID id) const
{
    std::lock_guard lock(m_mutex);
    return m_players.count(id) != 0;
}

bool SessionNode::IsLocal(DPID id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_players.find(id);
    return it != m_players.end() && (it->second.flags & DPPLAYER_LOCAL);
}

// Returns 0 for an unknown id, which a known player without flags would give too; GetPlayerFlags
// tells the two apart.
DWORD SessionNode::PlayerFlags(DPID id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_players.find(id);
    return it == m_players.end() ? 0 : it->second.flags;
}

std::size_t SessionNode::PlayerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_players.size();
}

std::vector<DPID> SessionNode::LocalPlayers() const
{
    std::lock_guard lock(m_mutex);
    std::vector<DPID> ids;
    for (const auto &[id, p] : m_players)
        if (p.flags & DPPLAYER_LOCAL)
            ids.push_back(id);
    return ids;
}

std::vector<SessionNode::PlayerView> SessionNode::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<PlayerView> rows;
    for (const auto &[id, p] : m_players)
        rows.push_back(PlayerView{id, p.name, p.flags});
    return rows;
}

Delivery SessionNode::DeliverMessage(DPID from, DPID to, const void *data, std::size_t size, bool guaranteed)
{
    std::lock_guard lock(m_mutex);
    // The body is copied with its explicit length, so it may contain zero bytes and the caller's
    // buffer is free again on return.
    Entry e{Kind::Player, from, to, 0, 0, std::string(static_cast<const char *>(data), size)};
    if (to != DPID_ALLPLAYERS)
        return QueueLocked(std::move(e), guaranteed, false);
    return QueueForLocalsLocked(e, from, guaranteed, false);
}

Delivery SessionNode::DeliverChat(DPID from, DPID to, std::string_view text)
{
    std::lock_guard lock(m_mutex);
    // The target is stored twice: `to` is replaced by each recipient's id when the line goes to
    // several players, while the last field keeps the sender's choice for idToPlayer. The sender
    // goes into `subject`, because the message itself comes from DPID_SYSMSG.
    Entry e{Kind::Chat, DPID_SYSMSG, to, from, 0, std::string(text), to};
    if (to != DPID_ALLPLAYERS)
        return QueueLocked(std::move(e), true, false);
    return QueueForLocalsLocked(e, from, true, false);
}

// For this kind, currentPlayers holds the number of places. A waiting entry with 5 and a count of
// 3 becomes 8, which adds no bytes or entries and sets no event again.
Delivery SessionNode::DeliverOrdered(DWORD count)
{
    if (count == 0)
        return Delivery::Queued;
    std::lock_guard lock(m_mutex);
    // Places taken one after another with nothing between them are one
    // message (one per local player at the queue's end): a drawer alone in a
    // session leaves one entry, not thousands.
    auto tail = m_inbox.rbegin();
    bool merged = false;
    // The bound keeps the sum within 32 bits: with a count of 3, an entry holding 0xFFFFFFFE is
    // above 0xFFFFFFFC and ends the walk. If nothing was merged by then, a new entry is queued.
    for (; tail != m_inbox.rend() && tail->kind == Kind::Ordered && tail->currentPlayers <= 0xFFFFFFFFu - count;
         ++tail) {
        tail->currentPlayers += count;
        merged = true;
    }
    if (merged)
        return Delivery::Queued;
    return QueueForLocalsLocked(Entry{Kind::Ordered, DPID_SYSMSG, 0, 0, count, {}}, 0, true, false);
}

Delivery SessionNode::DeliverBehind(DWORD ms)
{
    std::lock_guard lock(m_mutex);
    // The milliseconds travel in currentPlayers. Being non-guaranteed, the message is held to the
    // lower three-quarter bounds.
    return QueueForLocalsLocked(Entry{Kind::Behind, DPID_SYSMSG, 0, 0, ms, {}}, 0, false, false);
}

void SessionNode::DeliverSessionLost(DWORD reason)
{
    std::lock_guard lock(m_mutex);
    // Once per session: past the bounds, so that the news always arrives.
    QueueForLocalsLocked(Entry{Kind::SessionLost, DPID_SYSMSG, 0, 0, 0, {}, reason}, 0, true, true);
}

std::size_t SessionNode::QueuedMessages() const
{
    std::lock_guard lock(m_mutex);
    return m_inbox.size();
}

std::size_t SessionNode::QueuedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_inboxBytes;
}

Delivery SessionNode::QueueLocked(Entry e, bool guaranteed, bool bypassLimit)
{
    auto it = m_players.find(e.to);
    if (it == m_players.end() || !(it->second.flags & DPPLAYER_LOCAL))
        return Delivery::Queued; // nobody here to read it
    // Measured before the entry is moved into the queue, which may leave its text empty.
    const std::size_t size = RenderedSize(e);
    // Messages that may be lost stop at three quarters of the bounds: the
    // last quarter is kept for guaranteed ones, so a flood of droppable
    // messages never costs a slow reader its session.
    const std::size_t maxMessages = guaranteed ? m_limits.maxMessages : m_limits.maxMessages / 4 * 3;
    // With the default limits, droppable messages stop at 24576 entries or 6 MiB, guaranteed ones
    // at 32768 or 8 MiB. The bounds cover the whole inbox, shared by the local players, not each
    // player's part.
    const std::size_t maxBytes = guaranteed ? m_limits.maxBytes : m_limits.maxBytes / 4 * 3;
    if (!bypassLimit && (m_inbox.size() >= maxMessages || m_inboxBytes + size > maxBytes))
        return guaranteed ? Delivery::Overflow : Delivery::Dropped;
    m_inbox.push_back(std::move(e));
    m_inboxBytes += size;
    if (it->second.event)
        it->second.event->Set();
    return Delivery::Queued;
}

// One call uses one `guaranteed` value, so its failures are of one kind and keeping the last is
// enough. A failure does not stop the loop or take back copies already queued for other players.
Delivery SessionNode::QueueForLocalsLocked(const Entry &e, DPID except, bool guaranteed, bool bypassLimit)
{
    Delivery worst = Delivery::Queued;
    for (const auto &[id, p] : m_players) {
        if (!(p.flags & DPPLAYER_LOCAL) || id == except)
            continue;
        Entry copy = e;
        copy.to = id;
        const Delivery d = QueueLocked(std::move(copy), guaranteed, bypassLimit);
        if (d != Delivery::Queued)
            worst = d;
    }
    return worst;
}

// Must match what Render writes byte for byte, since Receive checks the caller's buffer against
// it. It must also give the same value at queueing and at removal, so only fields that don't
// affect it, such as currentPlayers, may change in a queued entry. The extra 1 is the text's
// terminator: a chat line "hello" takes both records plus 6 bytes.
std::size_t SessionNode::RenderedSize(const Entry &e)
{
    switch (e.kind) {
    case Kind::Player:
        return e.bytes.size();
    case Kind::CreatePlayer:
        return sizeof(DPMSG_CREATEPLAYERORGROUP) + e.bytes.size() + 1;
    case Kind::DestroyPlayer:
        return sizeof(DPMSG_DESTROYPLAYERORGROUP) + e.bytes.size() + 1;
    case Kind::SessionLost:
        return sizeof(DPMSG_SESSIONLOST);
    case Kind::Ordered:
        return sizeof(DPMSG_ORDERED);
    case Kind::Behind:
        return sizeof(DPMSG_BEHIND);
    case Kind::Chat:
        return sizeof(DPMSG_CHAT) + sizeof(DPCHAT) + e.bytes.size() + 1;
    }
    return 0;
}

// System messages are laid out as their record followed by the texts they
// point to, all inside the caller's buffer.
// A player's coming and going: the name travels right after the message,
// and the message's DPNAME points at it.
template <typename Message>
void SessionNode::RenderPlayerMessage(Message m, const Entry &e, char *base)
{
    // The pointers stored in the record lead into the caller's own buffer, so they hold only while
    // that buffer stays where it is. The caller of this template has already set dwType.
    char *name = base + sizeof(m);
    std::memcpy(name, e.bytes.c_str(), e.bytes.size() + 1);
    m.dwPlayerType = DPPLAYERTYPE_PLAYER;
    m.dpId = e.subject;
    m.dpnName = DPNAME{sizeof(DPNAME), 0, name, name};
    std::memcpy(base, &m, sizeof(m));
}

void SessionNode::Render(const Entry &e, void *out)
{
    auto *base = static_cast<char *>(out);
    switch (e.kind) {
    case Kind::Player:
        std::memcpy(base, e.bytes.data(), e.bytes.size());
        return;
    case Kind::CreatePlayer: {
        DPMSG_CREATEPLAYERORGROUP m{};
        m.dwType = DPSYS_CREATEPLAYERORGROUP;
        m.dwCurrentPlayers = e.currentPlayers;
        RenderPlayerMessage(m, e, base);
        return;
    }
    case Kind::DestroyPlayer: {
        DPMSG_DESTROYPLAYERORGROUP m{};
        m.dwType = DPSYS_DESTROYPLAYERORGROUP;
        RenderPlayerMessage(m, e, base);
        return;
    }
    case Kind::SessionLost: {
        const DPMSG_SESSIONLOST m{DPSYS_SESSIONLOST, e.target};
        std::memcpy(base, &m, sizeof(m));
        return;
    }
    case Kind::Ordered: {
        const DPMSG_ORDERED m{DPSYS_ORDERED, e.currentPlayers};
        std::memcpy(base, &m, sizeof(m));
        return;
    }
    case Kind::Behind: {
        const DPMSG_BEHIND m{DPSYS_BEHIND, e.currentPlayers};
        std::memcpy(base, &m, sizeof(m));
        return;
    }
    case Kind::Chat: {
        DPMSG_CHAT m{};
        // Three parts lie in a row: message, DPCHAT, text. The records are built as locals and
        // copied in as bytes, each pointing at the next part.
        auto *chat = reinterpret_cast<DPCHAT *>(base + sizeof(m));
        char *text = base + sizeof(m) + sizeof(DPCHAT);
        std::memcpy(text, e.bytes.c_str(), e.bytes.size() + 1);
        const DPCHAT c{sizeof(DPCHAT), 0, text};
        std::memcpy(chat, &c, sizeof(c));
        m.dwType = DPSYS_CHAT;
        m.idFromPlayer = e.subject;
        m.idToPlayer = e.target;
        m.lpChat = chat;
        std::memcpy(base, &m, sizeof(m));
        return;
    }
    }
}

HRESULT SessionNode::Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size)
{
    if (!from || !to || !size)
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_mutex);
    // DPRECEIVE_ALL overrides the other filters; with both player filters set, both must match,
    // and with none set the oldest entry is taken. The filters read *from and *to, which are
    // overwritten only after a message has been rendered.
    auto matches = [&](const Entry &e) {
        if (flags & DPRECEIVE_ALL)
            return true;
        if ((flags & DPRECEIVE_TOPLAYER) && e.to != *to)
            return false;
        if ((flags & DPRECEIVE_FROMPLAYER) && e.from != *from)
            return false;
        return true;
    };
    auto it = std::find_if(m_inbox.begin(), m_inbox.end(), matches);
    if (it == m_inbox.end())
        return DPERR_NOMESSAGES;
    const std::size_t needed = RenderedSize(*it);
    // Null data asks for the size. The entry stays queued and *from and *to are untouched, so the
    // caller can retry with a larger buffer; another reader may take the message in between.
    if (!data || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return DPERR_BUFFERTOOSMALL;
    }
    Render(*it, data);
    *size = static_cast<DWORD>(needed);
    *from = it->from;
    *to = it->to;
    // Removal comes last because rendering and the two ids still read from the entry. A peek
    // leaves it in place, so the next matching call returns it again.
    if (!(flags & DPRECEIVE_PEEK)) {
        m_inboxBytes -= needed;
        m_inbox.erase(it);
    }
    return DP_OK;
}

HRESULT SessionNode::GetSessionDesc(void *data, DWORD *size) const
{
    if (!size)
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return DPERR_NOCONNECTION;
    // The name follows the record in the same buffer, terminator included, and lpszSessionNameA
    // points at it there.
    const std::size_t needed = sizeof(DPSESSIONDESC2) + m_info.name.size() + 1;
    if (!data || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return DPERR_BUFFERTOOSMALL;
    }
    auto *base = static_cast<char *>(data);
    char *name = base + sizeof(DPSESSIONDESC2);
    std::memcpy(name, m_info.name.c_str(), m_info.name.size() + 1);
    // Zeroed first, so fields not filled in below, lpszPasswordA among them, go out empty. The
    // player count comes from the live table, not from m_info.
    DPSESSIONDESC2 d{};
    d.dwSize = sizeof(DPSESSIONDESC2);
    d.dwFlags = m_info.flags;
    d.guidInstance = m_info.instance;
    d.guidApplication = m_info.application;
    d.dwMaxPlayers = m_info.maxPlayers;
    d.dwCurrentPlayers = static_cast<DWORD>(m_players.size());
    d.lpszSessionNameA = name;
    std::memcpy(base, &d, sizeof(d));
    *size = static_cast<DWORD>(needed);
    return DP_OK;
}

HRESULT SessionNode::EnumPlayers(LPDPENUMPLAYERSCALLBACK2 callback, void *context) const
{
    if (!callback)
        return DPERR_INVALIDPARAMS;
    if (!IsOpen())
        return DPERR_NOCONNECTION;
    // The rows are copies, so a player removed during the enumeration may still be reported, and
    // the name pointers last only until this method returns. A callback that returns false ends
    // the enumeration early, still with DP_OK.
    std::vector<PlayerView> rows = Snapshot();
    // The callback runs without the lock so that it may call back in.
    for (PlayerView &r : rows) {
        const DPNAME name{sizeof(DPNAME), 0, r.name.data(), r.name.data()};
        if (!callback(r.id, DPPLAYERTYPE_PLAYER, &name, r.flags, context))
            break;
    }
    return DP_OK;
}

HRESULT SessionNode::GetPlayerFlags(DPID id, DWORD *flags) const
{
    if (!flags)
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_mutex);
    auto it = m_players.find(id);
    if (it == m_players.end())
        return DPERR_INVALIDPLAYER;
    *flags = it->second.flags;
    return DP_OK;
}

} // namespace netplay

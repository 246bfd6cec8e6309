// The session engine's traffic: sending messages and chat, the small
// announcements the frame's commands use, and the worker's receiving with
// its handling of system messages, kill orders and pings.

#include "session/DirectPlayThread.h"

#include "netplay/HostAdmission.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "settings/AppState.h"

#include <QDateTime>

#include <cstring>
#include <vector>

namespace
{

// The receive buffer starts at this size and grows when a larger message
// waits; the service never hands over more than its largest message.
constexpr DWORD kInitialReceiveBuffer = 512;

constexpr int kMaxTooSmallInARow = 8;

// Received messages handed to the window in one event at most: a long
// burst reaches it in a few events, and none grows without bound.
constexpr std::size_t kMaxMessagesPerEvent = 512;

constexpr double kMsPerDay = 86400000.0;

double NowInDays()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / kMsPerDay;
}

CVPlayer LocalCopy()
{
    return g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy() : g_localPlayer;
}

// A system message's record, when the block is large enough to hold it.
template <typename Record>
const Record *As(const std::uint8_t *block, DWORD size)
{
    return size >= sizeof(Record) ? reinterpret_cast<const Record *>(block) : nullptr;
}

} // namespace

thread_local bool CVDirectPlayThread::t_receiving = false;

// ---------------------------------------------------------------------------
// Sending

BOOL CVDirectPlayThread::SendBlock(const void *data, DWORD size, DPID to, DWORD flags)
{
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return FALSE;
    BOOL sent = FALSE;
    if (m_bInSession) {
        const DPID from = LocalCopy().m_dpid;
        sent = directPlay->Send(from, to, flags, const_cast<void *>(data), size) == DP_OK;
    }
    return sent;
}

BOOL CVDirectPlayThread::SendOrdered(const std::vector<std::uint8_t> &block)
{
    // The user-interface thread and the worker both send ordered messages;
    // under this lock the service takes them in the order they are kept.
    std::lock_guard lock(m_placingLock);
    const bool away = m_bReconnecting || m_resumePending;
    if (!away)
        SendUnsentLocked();
    if (away || !m_unsent.empty()) {
        // Kept for the session that comes back, behind those before it.
        if (m_unsent.size() >= kMaxUnsent) {
            ++m_unsentDropped;
            return FALSE;
        }
        m_unsent.push_back(block);
        return TRUE;
    }
    if (!SendBlock(block.data(), static_cast<DWORD>(block.size()), DPID_ALLPLAYERS,
                   DPSEND_GUARANTEED | DPSEND_ORDERED))
        return FALSE;
    m_placing.push_back(block);
    return TRUE;
}

std::size_t CVDirectPlayThread::TakeUnsentDropped()
{
    return m_unsentDropped.exchange(0);
}

void CVDirectPlayThread::SendUnsentLocked()
{
    while (!m_unsent.empty()) {
        std::vector<std::uint8_t> &block = m_unsent.front();
        if (!SendBlock(block.data(), static_cast<DWORD>(block.size()), DPID_ALLPLAYERS,
                       DPSEND_GUARANTEED | DPSEND_ORDERED))
            return;
        m_placing.push_back(std::move(block));
        m_unsent.pop_front();
    }
}

void CVDirectPlayThread::TakePlaced(DWORD count, CReceivedMessages &out)
{
    const DPID localId = LocalCopy().m_dpid;
    std::lock_guard lock(m_placingLock);
    m_placedHeard += count;
    // A host that claims more places than we sent is believed no further
    // than what we sent.
    for (; count > 0 && !m_placing.empty(); --count) {
        std::vector<std::uint8_t> block = std::move(m_placing.front());
        m_placing.pop_front();
        CReceivedMessage placed;
        placed.from = localId;
        placed.own = true;
        if (IsOwnMessageBlock(block.data(), block.size()))
            placed.block = std::move(block);
        else
            placed.message.reset(CVMessageQueue::CreateFromBlock(block.data(), block.size()));
        out.push_back(std::move(placed));
    }
}

BOOL CVDirectPlayThread::SendMsg(DPM_MESSAGE *message, DPID to)
{
    if (message == nullptr || !m_bInSession || !DpmIsSendable(message->m_nType))
        return FALSE;
    const std::vector<std::uint8_t> block = message->Serialize();
    BOOL sent = FALSE;
    if (m_bOrdered && to == DPID_ALLPLAYERS && DpmIsOrdered(message->m_nType)) {
        sent = SendOrdered(block);
    } else {
        const BOOL guaranteed = m_bGuaranteed || DpmIsGuaranteed(message->m_nType);
        sent = SendBlock(block.data(), static_cast<DWORD>(block.size()), to, guaranteed ? DPSEND_GUARANTEED : 0);
    }
    if (!sent)
        return FALSE;
    // A copy of the tap, called with no lock held: a tap may send.
    SendTap tap;
    {
        std::lock_guard lock(m_tapLock);
        tap = m_sendTap;
    }
    if (tap)
        tap(*message, to);
    return TRUE;
}

BOOL CVDirectPlayThread::SendOwnBlock(const std::vector<std::uint8_t> &block, DPID to, BOOL ordered)
{
    if (!IsOwnMessageBlock(block.data(), block.size()) || block.size() > kMaxSendSize)
        return FALSE;
    if (ordered)
        return m_bOrdered && to == DPID_ALLPLAYERS ? SendOrdered(block) : FALSE;
    return SendBlock(block.data(), static_cast<DWORD>(block.size()), to, DPSEND_GUARANTEED);
}

void CVDirectPlayThread::SetSendTap(SendTap tap)
{
    std::lock_guard lock(m_tapLock);
    m_sendTap = std::move(tap);
}

BOOL CVDirectPlayThread::ServicePlayerFlags(DPID id, DWORD &flags) const
{
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return FALSE;
    const bool known = directPlay->GetPlayerFlags(id, &flags) == DP_OK;
    return known ? TRUE : FALSE;
}

BOOL CVDirectPlayThread::IsSessionHost(DPID id) const
{
    DWORD flags = 0;
    return ServicePlayerFlags(id, flags) && (flags & DPPLAYER_SESSIONHOST) != 0 ? TRUE : FALSE;
}

BOOL CVDirectPlayThread::SendChat(const std::string &text)
{
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return FALSE;
    std::string line = text;
    DPCHAT chat{};
    chat.dwSize = sizeof(chat);
    chat.lpszMessageA = line.data();
    const HRESULT hr = directPlay->SendChatMessage(LocalCopy().m_dpid, m_idChatTarget, DPSEND_GUARANTEED, &chat);
    return hr == DP_OK;
}

void CVDirectPlayThread::AnnouncePlayer()
{
    DPM_PLAYERJOIN message;
    message.m_player = LocalCopy();
    SendMsg(&message, DPID_ALLPLAYERS);
    Notify(SE_PLAYERS_CHANGED, 0);
}

BOOL CVDirectPlayThread::SendUserState()
{
    const CVPlayer local = LocalCopy();
    DPM_USERSTATECHANGED message;
    message.m_bActive = local.m_bActive;
    message.m_nFaceIcon = local.m_nFaceIcon;
    return SendMsg(&message, DPID_ALLPLAYERS);
}

BOOL CVDirectPlayThread::KillPlayer(DPID id)
{
    CVPlayer player;
    if (g_pAppState == nullptr || !g_pAppState->FindPlayer(id, player))
        return FALSE;
    DPM_KILLPLAYER message;
    message.m_dpid = player.m_dpid;
    if (!SendMsg(&message, player.m_dpid))
        return FALSE;
    // Sent away for good: the order goes first, then the bar (which cuts
    // off a participant that does not obey it).
    if (g_pAppState->m_bIsHost)
        if (const CServiceRef directPlay = AcquireDirectPlay())
            if (netplay::IHostAdmission *admission = netplay::HostAdmissionOf(directPlay.get()))
                admission->BarPlayer(player.m_dpid);
    return TRUE;
}

BOOL CVDirectPlayThread::LiftBars()
{
    const CServiceRef directPlay = AcquireDirectPlay();
    netplay::IHostAdmission *admission = directPlay ? netplay::HostAdmissionOf(directPlay.get()) : nullptr;
    return admission != nullptr && admission->LiftBars() == DP_OK ? TRUE : FALSE;
}

std::size_t CVDirectPlayThread::BarCount() const
{
    const CServiceRef directPlay = AcquireDirectPlay();
    netplay::IHostAdmission *admission = directPlay ? netplay::HostAdmissionOf(directPlay.get()) : nullptr;
    return admission != nullptr ? admission->BarCount() : 0;
}

BOOL CVDirectPlayThread::Ping(DPID id)
{
    DPM_PING message;
    message.m_dpidOrigin = LocalCopy().m_dpid;
    if (!SendMsg(&message, id))
        return FALSE;
    g_pingStart = NowInDays();
    return TRUE;
}

BOOL CVDirectPlayThread::TakePingTime(double &elapsedDays)
{
    const double start = g_pingStart.exchange(0.0);
    if (start == 0.0)
        return FALSE;
    elapsedDays = NowInDays() - start;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Receiving (worker thread)

void CVDirectPlayThread::ReceiveAll()
{
    const ReceivingScope receiving;
    std::vector<std::uint8_t> buffer;
    DWORD capacity = kInitialReceiveBuffer;
    int tooSmallInARow = 0;
    // Everything that waits is read in one go; the loop ends when nothing is
    // left (or the engine is stopped), and the worker then waits for the
    // receive event again.
    while (!m_evStop.Wait(0) && WaitForWindow()) {
        CServiceRef directPlay = AcquireDirectPlay();
        if (!directPlay)
            break;
        if (buffer.size() < capacity) {
            try {
                buffer.resize(capacity);
            } catch (const std::bad_alloc &) {
                break;
            }
        }
        DPID from = 0;
        DPID to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        const HRESULT hr = directPlay->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size);
        directPlay.Reset(); // not held while what came is handled: that may end the session
        if (hr == DPERR_BUFFERTOOSMALL) {
            // A service that keeps asking for a buffer it was given is not
            // read any further this time.
            if (size == 0 || ++tooSmallInARow > kMaxTooSmallInARow)
                break;
            capacity = size;
            buffer.resize(size);
            continue;
        }
        tooSmallInARow = 0;
        if (hr != DP_OK)
            break;
        if (size < 4 || size > buffer.size())
            continue;
        if (from == DPID_SYSMSG)
            OnSystemMessage(buffer.data(), size, to);
        else
            OnPlayerMessage(buffer.data(), size, from, to);
        if (m_received.size() >= kMaxMessagesPerEvent)
            FlushReceived();
    }
    FlushReceived();
}

void CVDirectPlayThread::OnSystemMessage(const std::uint8_t *block, DWORD size, DPID)
{
    DWORD type = 0;
    std::memcpy(&type, block, sizeof(type));
    switch (type) {
    case DPSYS_CREATEPLAYERORGROUP: {
        const auto *created = As<DPMSG_CREATEPLAYERORGROUP>(block, size);
        if (created == nullptr || created->dpId == 0 || g_pAppState == nullptr)
            return;
        const char *name = created->dpnName.lpszShortNameA;
        auto player = std::make_unique<CVPlayer>(name != nullptr ? std::string_view(name) : std::string_view(),
                                                 created->dpId);
        auto copy = std::make_shared<const CVPlayer>(*player);
        g_pAppState->AddPlayer(std::move(player));
        // The newcomer learns who is here from everyone's own record.
        DPM_PLAYERJOIN message;
        message.m_player = LocalCopy();
        SendMsg(&message, DPID_ALLPLAYERS);
        Notify(SE_PLAYERS_CHANGED, 0);
        Notify(SE_PLAYER_JOINED, 0, std::move(copy));
        return;
    }
    case DPSYS_DESTROYPLAYERORGROUP: {
        const auto *destroyed = As<DPMSG_DESTROYPLAYERORGROUP>(block, size);
        CVPlayer player;
        if (destroyed != nullptr && g_pAppState != nullptr && g_pAppState->FindPlayer(destroyed->dpId, player))
            Notify(SE_PLAYER_LEFT, static_cast<LPARAM>(destroyed->dpId));
        return;
    }
    case DPSYS_SESSIONLOST: {
        const auto *lost = As<DPMSG_SESSIONLOST>(block, size);
        const DWORD reason = lost != nullptr ? lost->dwReason : DPLOST_ENDED;
        // Only a connection that went away is joined again: never a session
        // the host ended or left, nor one it sent this participant away from.
        if (reason == DPLOST_CONNECTION && Rejoin() != RejoinResult::Failed)
            return;
        const LPARAM why = reason == DPLOST_CONNECTION && m_rejoinRefused ? SE_LOST_REFUSED : static_cast<LPARAM>(reason);
        TearDown();
        Notify(SE_CONNECTION_LOST, why);
        return;
    }
    case DPSYS_CHAT: {
        const auto *chat = As<DPMSG_CHAT>(block, size);
        CVPlayer sender;
        if (chat == nullptr || chat->lpChat == nullptr || chat->lpChat->lpszMessageA == nullptr ||
            g_pAppState == nullptr || !g_pAppState->FindPlayer(chat->idFromPlayer, sender))
            return;
        auto *message = static_cast<DPM_CHAT *>(CVMessageQueue::CreateMessage(DPMT_CHAT));
        if (message == nullptr)
            return;
        message->m_idTarget = chat->idToPlayer;
        message->m_strText = chat->lpChat->lpszMessageA;
        CReceivedMessage received;
        received.from = chat->idFromPlayer;
        received.message.reset(message);
        m_received.push_back(std::move(received));
        return;
    }
    case DPSYS_BEHIND: {
        if (const auto *behind = As<DPMSG_BEHIND>(block, size))
            Notify(SE_BEHIND, static_cast<LPARAM>(behind->dwMs));
        return;
    }
    case DPSYS_ORDERED: {
        const auto *placed = As<DPMSG_ORDERED>(block, size);
        if (placed != nullptr)
            TakePlaced(placed->dwCount, m_received);
        return;
    }
    default:
        return;
    }
}

bool CVDirectPlayThread::IsKnownSender(DPID from) const
{
    if (from == DPID_SYSMSG)
        return false;
    CVPlayer player;
    if (g_pAppState != nullptr && g_pAppState->FindPlayer(from, player))
        return true;
    // A joiner hears of the players already there only from their records:
    // the service knows them before the roster does.
    DWORD flags = 0;
    return ServicePlayerFlags(from, flags) != FALSE;
}

void CVDirectPlayThread::OnPlayerMessage(const std::uint8_t *block, DWORD size, DPID from, DPID)
{
    if (!IsKnownSender(from))
        return;
    CReceivedMessage received;
    received.from = from;
    if (IsOwnMessageBlock(block, size)) {
        // Our own kind goes to the window as it came; the factory knows
        // only the drawing and session messages.
        received.block.assign(block, block + size);
        m_received.push_back(std::move(received));
        return;
    }
    std::unique_ptr<DPM_MESSAGE> message(CVMessageQueue::CreateFromBlock(block, size));
    if (!message)
        return;
    const DPID localId = LocalCopy().m_dpid;

    if (message->m_nType == DPMT_KILLPLAYER) {
        // Only the session's host may send a participant away.
        if (IsSessionHost(from) && static_cast<DPM_KILLPLAYER *>(message.get())->m_dpid == localId) {
            TearDown();
            Notify(SE_CONNECTION_LOST, SE_LOST_REFUSED);
        }
        return;
    }
    if (message->m_nType == DPMT_PING) {
        auto *ping = static_cast<DPM_PING *>(message.get());
        if (ping->m_dpidOrigin != localId) {
            // Echoed only to the one who sent it, so nobody can aim echoes
            // at a third participant.
            if (ping->m_dpidOrigin == from)
                SendMsg(ping, from);
            return;
        }
    }
    received.message = std::move(message);
    m_received.push_back(std::move(received));
}

// The session engine back after a drop: a joiner whose connection to the
// host went away joins the same session again, and its ordered messages
// that the host never placed go again, without doubles.

#include "session/DirectPlayThread.h"

#include "netplay/Factory.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "settings/AppState.h"

#include <algorithm>
#include <chrono>

namespace
{

// A search for the session again waits this long for its answer (the host
// answers within milliseconds when it is there). Attempts are this far
// apart at first, twice as far after each one, and never further than the
// longest pause: a link that comes back is found within it.
constexpr DWORD kRejoinSearchMs = 700;
constexpr unsigned kRejoinFirstPauseMs = 500;
constexpr unsigned kRejoinLongestPauseMs = 10000;

CVPlayer LocalRecord()
{
    return g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy() : g_localPlayer;
}

// Answers that say the session cannot be joined again, however long one tries.
bool IsFinal(HRESULT hr)
{
    return hr == DPERR_NONEWPLAYERS || hr == DPERR_OTHERVERSION || hr == DPERR_ACCESSDENIED ||
           hr == DPERR_INVALIDPASSWORD || hr == DPERR_TRYLATER;
}

} // namespace

CVDirectPlayThread::RejoinResult CVDirectPlayThread::Rejoin()
{
    std::optional<RejoinTarget> target;
    {
        std::lock_guard lock(m_objectsLock);
        target = m_rejoin;
    }
    if (!target || (g_pAppState != nullptr && g_pAppState->m_bIsHost))
        return RejoinResult::Failed;
    DPPLAYERCLAIM claim{sizeof(DPPLAYERCLAIM), m_secret, LocalRecord().m_dpid, 0, 0, 0};
    {
        // From here ordered sends wait in m_unsent; those on their way stay
        // in m_placing until the host says which of them it placed.
        std::lock_guard lock(m_placingLock);
        m_bReconnecting = TRUE;
        claim.dwPlacedHeard = m_placedHeard;
        claim.dwUnplaced = static_cast<DWORD>(m_placing.size());
    }
    ReplaceDirectPlay(nullptr); // the lost one
    Notify(SE_RECONNECTING, 0);

    // No limit unless one was set: the user decides when to give up.
    const unsigned limitMs = m_rejoinMs.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    unsigned pauseMs = kRejoinFirstPauseMs;
    m_rejoinRefused = false;
    for (;;) {
        if (m_evStop.Wait(0) || !m_bReconnecting)
            return RejoinResult::Cancelled;
        DPID id = 0;
        const HRESULT hr = TryRejoin(*target, claim, id);
        if (hr == DP_OK) {
            ChangeLocalPlayer([id](CVPlayer &player) { player.m_dpid = id; });
            // Placed before the drop: they come back at their places (the
            // picture the host sends holds them).
            TakePlaced(claim.dwPlacedUnheard, m_received);
            {
                std::lock_guard lock(m_placingLock);
                if (!m_bReconnecting)
                    return RejoinResult::Cancelled; // left meanwhile: TearDown has the object
                // Never placed: they go again, before those made while away.
                m_unsent.insert(m_unsent.begin(), std::make_move_iterator(m_placing.begin()),
                                std::make_move_iterator(m_placing.end()));
                m_placing.clear();
                m_placedHeard = 0;
                m_resumePending = true;
                m_bReconnecting = FALSE;
            }
            FlushReceived(); // the window has them before it begins the catch-up
            // The others are learned again, from their records and the host's
            // picture, as a newcomer learns them; here, before this worker
            // reads the new session and enters its newcomers.
            if (g_pAppState != nullptr)
                g_pAppState->RemoveAllPlayers();
            Notify(SE_RECONNECTED, 0);
            return RejoinResult::Rejoined;
        }
        ReplaceDirectPlay(nullptr);
        if (!m_bReconnecting)
            return RejoinResult::Cancelled;
        if (IsFinal(hr)) {
            m_rejoinRefused = true;
            break;
        }
        if (limitMs > 0 && std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs) >= deadline)
            break;
        if (m_evStop.Wait(pauseMs))
            return RejoinResult::Cancelled;
        pauseMs = std::min(pauseMs * 2, kRejoinLongestPauseMs);
    }
    // Still reconnecting: the session's end (TearDown) takes it from here.
    return RejoinResult::Failed;
}

HRESULT CVDirectPlayThread::TryRejoin(const RejoinTarget &target, DPPLAYERCLAIM &claim, DPID &id)
{
    IDirectPlay4A *fresh = nullptr;
    if (FAILED(DirectPlayCreate(&fresh)) || fresh == nullptr)
        return DPERR_INVALIDOBJECT;
    {
        // In place while it tries, so that a Close from the window (leaving,
        // or the window closing) cuts a wait for the host short.
        std::lock_guard lock(m_objectsLock);
        if (m_bReconnecting && m_pDirectPlay == nullptr)
            m_pDirectPlay = std::exchange(fresh, nullptr);
    }
    if (fresh != nullptr) {
        fresh->Release();
        return DPERR_USERCANCEL;
    }
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return DPERR_USERCANCEL;
    std::string address = target.address;
    HRESULT hr = directPlay->InitializeConnection(address.data(), 0);
    if (FAILED(hr))
        return hr;
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.guidApplication = kSessionApplicationGuid;
    struct Search {
        GUID instance;
        bool found = false;
    } search{target.instance};
    hr = directPlay->EnumSessions(
        &desc, kRejoinSearchMs,
        [](const DPSESSIONDESC2 *found, DWORD *, DWORD flags, void *context) -> BOOL {
            auto *s = static_cast<Search *>(context);
            if ((flags & DPESC_TIMEDOUT) != 0 || found == nullptr)
                return FALSE;
            s->found = s->found || found->guidInstance == s->instance;
            return TRUE;
        },
        &search, DPENUMSESSIONS_ALL);
    if (FAILED(hr))
        return hr;
    if (!search.found)
        return DPERR_NOSESSIONS;
    desc.guidInstance = target.instance;
    std::string password = target.password;
    desc.lpszPasswordA = password.empty() ? nullptr : password.data();
    hr = directPlay->Open(&desc, DPOPEN_JOIN);
    if (FAILED(hr))
        return hr;
    std::string name = LocalRecord().GetName();
    DPNAME dpName{};
    dpName.dwSize = sizeof(dpName);
    dpName.lpszShortNameA = name.data();
    dpName.lpszLongNameA = name.data();
    return directPlay->CreatePlayer(&id, &dpName, &m_evReceive, &claim, sizeof(claim), 0);
}

BOOL CVDirectPlayThread::ResumeOrdered(const CVPlayer &record)
{
    if (!m_bOrdered) {
        {
            std::lock_guard lock(m_placingLock);
            if (!m_resumePending || m_bReconnecting)
                return FALSE;
            m_resumePending = false;
        }
        AnnouncePlayer();
        return TRUE;
    }
    DPM_PLAYERJOIN join;
    join.m_player = record;
    join.m_player.m_dpid = LocalRecord().m_dpid;
    std::lock_guard lock(m_placingLock);
    // Lost again before the window came to it: the next rejoin's turn.
    if (!m_resumePending || m_bReconnecting)
        return FALSE;
    m_resumePending = false;
    // The record first: the others replay what follows with it, exactly as
    // they would have before the drop.
    m_unsent.push_front(join.Serialize());
    SendUnsentLocked();
    return TRUE;
}

/*
 * Drives one DirectPlay service object through a test, from connection to received messages. Host
 * and Join both end in CreatePlayer, which ties the local player to `event`; Initialize has to
 * come before either opens a session, and Join calls it itself. Nothing is read in the background:
 * Pump pulls waiting messages through Parse into `log`, WaitFor repeats that until a condition
 * holds, and the counting helpers look only at what is already logged.
 */
#pragma once

// One participant of a test session: a service object, its local player and
// everything that player has received, read the way the session engine
// reads it (a buffer regrown whenever the service says it is too small).

#include "netplay/Address.h"
#include "netplay/Common.h"
#include "netplay/DPlay.h"
#include "platform/Event.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nptest
{

// Desc puts this into each session description, so hosting and searching name the same
// application.
constexpr GUID kAppGuid = {0xD21837E6, 0x8C7A, 0x4C6C, {0xBF, 0x62, 0xA8, 0x00, 0x91, 0x17, 0x3B, 0xFB}};

// `sysType` decides which of the other fields mean something; those that do not apply keep their
// zero or empty defaults.
struct Received {
    DPID from = 0;
    DPID to = 0;
    DWORD sysType = 0; // 0 for a player message
    DPID subject = 0;  // created/destroyed player, or a chat line's sender
    DPID chatTarget = 0;
    // The reason of a lost session or the count of an ordered message, depending on `sysType`.
    DWORD flags = 0;
    std::string data; // player message body, player name or chat text
};

inline std::vector<unsigned char> MakeAddress(const std::string &hostText)
{
    IDirectPlayLobby3A *lobby = netplay::CreateLobby();
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), &DPSPGUID_TCPIP},
        {DPAID_INet, static_cast<DWORD>(hostText.size() + 1), hostText.c_str()}};
    DWORD size = 0;
    lobby->CreateCompoundAddress(elements, 2, nullptr, &size);
    std::vector<unsigned char> block(size);
    lobby->CreateCompoundAddress(elements, 2, block.data(), &size);
    lobby->Release();
    return block;
}

inline DPSESSIONDESC2 Desc()
{
    DPSESSIONDESC2 d{};
    d.dwSize = sizeof(d);
    d.guidApplication = kAppGuid;
    return d;
}

class Participant
{
public:
    Participant(IDirectPlay4A *service, std::string playerName) : dp(service), name(std::move(playerName)) {}
    // The reference is given up here, before the members are destroyed, so `event`, whose address
    // CreatePlayer handed over, is still alive during the release.
    ~Participant()
    {
        if (dp)
            dp->Release();
    }
    // A copy would release the same service reference a second time.
    Participant(const Participant &) = delete;
    Participant &operator=(const Participant &) = delete;

    HRESULT Initialize(const std::string &hostText)
    {
        std::vector<unsigned char> address = MakeAddress(hostText);
        return dp->InitializeConnection(address.data(), 0);
    }

    HRESULT Host(const std::string &sessionName, DWORD maxPlayers, DWORD flags = 0, std::string password = {})
    {
        DPSESSIONDESC2 d = Desc();
        d.dwFlags = flags | DPSESSION_KEEPALIVE | DPSESSION_DIRECTPLAYPROTOCOL;
        d.dwMaxPlayers = maxPlayers;
        // The description wants a writable char pointer, so the name is copied; the copy lives
        // until Open has returned.
        std::string n = sessionName;
        d.lpszSessionNameA = n.data();
        // A null pointer, not an empty string, says that the session has no password.
        d.lpszPasswordA = password.empty() ? nullptr : password.data();
        HRESULT hr = dp->Open(&d, DPOPEN_CREATE);
        return FAILED(hr) ? hr : CreatePlayer();
    }

    // With `claim` set, the player claims the one this participant had
    // before (the service writes its answer there).
    HRESULT CreatePlayer()
    {
        DPNAME n{sizeof(DPNAME), 0, name.data(), name.data()};
        // `id` is filled by this call. The claim's size is zero when there is no claim, so pointer
        // and length agree.
        return dp->CreatePlayer(&id, &n, &event, claim, claim ? sizeof(DPPLAYERCLAIM) : 0, 0);
    }
    // Set it before Host or Join, as both create the player on their way out. The structure stays
    // the caller's.
    DPPLAYERCLAIM *claim = nullptr;

    // Asks (asynchronously, as the search dialog does) until a session
    // shows up or `timeoutMs` passes.
    std::vector<netplay::FoundSession> Search(int timeoutMs = 3000)
    {
        std::vector<netplay::FoundSession> found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (found.empty() && std::chrono::steady_clock::now() < deadline) {
            DPSESSIONDESC2 d = Desc();
            // The asynchronous form does not wait for answers, so OnSession adds what is known so
            // far and the loop asks again after 20 ms, about 150 times at most with the default
            // timeout.
            dp->EnumSessions(&d, 0, &OnSession, &found,
                             DPENUMSESSIONS_ALL | DPENUMSESSIONS_ASYNC | DPENUMSESSIONS_RETURNSTATUS);
            if (found.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return found;
    }

    HRESULT Join(const std::string &hostText, std::string password = {})
    {
        if (HRESULT hr = Initialize(hostText); FAILED(hr))
            return hr;
        const auto found = Search();
        if (found.empty())
            return DPERR_NOSESSIONS;
        DPSESSIONDESC2 d = Desc();
        // The first session found is the one joined; its instance GUID is what tells Open which
        // session is meant.
        d.guidInstance = found.front().session.instance;
        d.lpszPasswordA = password.empty() ? nullptr : password.data();
        HRESULT hr = dp->Open(&d, DPOPEN_JOIN);
        return FAILED(hr) ? hr : CreatePlayer();
    }

    // Reads everything waiting into `log`.
    void Pump()
    {
        for (;;) {
            DPID from = 0, to = 0;
            // Set anew on each turn, because Receive overwrites it with the message's size.
            DWORD size = static_cast<DWORD>(m_buffer.size());
            HRESULT hr =
                dp->Receive(&from, &to, DPRECEIVE_ALL, m_buffer.empty() ? nullptr : m_buffer.data(), &size);
            if (hr == DPERR_BUFFERTOOSMALL) {
                ++bufferRegrowths;
                // The message stays queued, so the next turn reads it. The buffer starts empty: a
                // first message of 40 bytes is refused once, grows the buffer to 40 and then
                // arrives, which makes `bufferRegrowths` 1.
                m_buffer.assign(size, 0);
                continue;
            }
            if (FAILED(hr))
                return;
            log.push_back(Parse(from, to, m_buffer.data(), size));
        }
    }

    // Waits on the receive event (as the engine's worker does) and reads,
    // until `done` holds or `timeoutMs` passes.
    bool WaitFor(const std::function<bool()> &done, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Reading comes before the test, so `done` is tried at least once, even with a timeout
            // of zero, and sees what arrived earlier.
            Pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // The short wait lets `done` be tried again even when no message signals the event.
            event.Wait(20);
        }
    }

    std::size_t Count(const std::function<bool(const Received &)> &match) const
    {
        std::size_t n = 0;
        for (const Received &r : log)
            n += match(r) ? 1 : 0;
        return n;
    }
    // Pass 0 as `subject` for types that have none, such as a lost session.
    std::size_t CountSystem(DWORD type, DPID subject) const
    {
        return Count([&](const Received &r) { return r.sysType == type && r.subject == subject; });
    }
    std::vector<Received> Messages() const
    {
        std::vector<Received> out;
        for (const Received &r : log)
            if (r.sysType == 0)
                out.push_back(r);
        return out;
    }

    IDirectPlay4A *dp;
    std::string name;
    vplatform::Event event{false, false};
    DPID id = 0;
    std::vector<Received> log;
    int bufferRegrowths = 0;

private:
    static BOOL OnSession(const DPSESSIONDESC2 *d, DWORD *, DWORD flags, void *context)
    {
        // The time-out notice carries no session to read, so it is handled first; FALSE ends the
        // enumeration instead of waiting for another round.
        if (flags & DPESC_TIMEDOUT)
            return FALSE;
        auto *found = static_cast<std::vector<netplay::FoundSession> *>(context);
        netplay::SessionInfo info{d->guidInstance, d->guidApplication, d->dwFlags, d->dwMaxPlayers,
                                  d->lpszSessionNameA};
        found->push_back({info, d->dwCurrentPlayers});
        return TRUE;
    }

    // Structures are copied out of the byte buffer before use, and texts go into `data`, since the
    // next Receive reuses that buffer. A system type not listed here keeps just its `sysType`.
    static Received Parse(DPID from, DPID to, const unsigned char *data, DWORD size)
    {
        Received r;
        r.from = from;
        r.to = to;
        if (from != DPID_SYSMSG) {
            r.data.assign(reinterpret_cast<const char *>(data), size);
            return r;
        }
        std::memcpy(&r.sysType, data, sizeof(DWORD));
        if (r.sysType == DPSYS_CREATEPLAYERORGROUP) {
            DPMSG_CREATEPLAYERORGROUP m;
            std::memcpy(&m, data, sizeof(m));
            r.subject = m.dpId;
            r.data = m.dpnName.lpszShortNameA;
        } else if (r.sysType == DPSYS_DESTROYPLAYERORGROUP) {
            DPMSG_DESTROYPLAYERORGROUP m;
            std::memcpy(&m, data, sizeof(m));
            r.subject = m.dpId;
        } else if (r.sysType == DPSYS_SESSIONLOST) {
            DPMSG_SESSIONLOST m;
            std::memcpy(&m, data, sizeof(m));
            r.flags = m.dwReason;
        } else if (r.sysType == DPSYS_ORDERED) {
            DPMSG_ORDERED m;
            std::memcpy(&m, data, sizeof(m));
            r.flags = m.dwCount;
        } else if (r.sysType == DPSYS_CHAT) {
            DPMSG_CHAT m;
            std::memcpy(&m, data, sizeof(m));
            r.subject = m.idFromPlayer;
            r.chatTarget = m.idToPlayer;
            r.data = m.lpChat->lpszMessageA;
        }
        return r;
    }

    std::vector<unsigned char> m_buffer;
};

} // namespace nptest

#pragma once

// An in-process stand-in for the session service, for unit tests of the
// session engine and the dialogs. Objects made by one FakeNetwork find,
// host and join each other's sessions by host text, exchange messages and
// chat, and produce the same system messages as the network service, with
// no sockets and no threads of their own. Faults can be injected: receives
// that report the buffer too small, refused sends, a lost session, a
// failing connection; and messages can be handed in as if a peer sent them.

#include "netplay/Factory.h"
#include "netplay/SessionNode.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace netplay
{

class FakeDirectPlay;
struct FakeSession;

// Must outlive every object it made.
class FakeNetwork final : public IServiceFactory
{
public:
    FakeNetwork();
    ~FakeNetwork() override;
    FakeNetwork(const FakeNetwork &) = delete;
    FakeNetwork &operator=(const FakeNetwork &) = delete;

    // The address that objects created from now on host their sessions at.
    void SetAddressForNew(std::string address);

    HRESULT CreateDirectPlay(IDirectPlay4A **out) override;
    HRESULT CreateLobby(IDirectPlayLobby3A **out) override;
    // The same, typed, for tests that inject faults.
    FakeDirectPlay *Create();
    // Every object created so far that has not been released, oldest first.
    std::vector<FakeDirectPlay *> Objects();

private:
    friend class FakeDirectPlay;
    std::mutex m_mutex; // guards everything below and every FakeSession
    std::string m_addressForNew = "127.0.0.1";
    std::vector<FakeDirectPlay *> m_objects;
    std::vector<std::shared_ptr<FakeSession>> m_sessions;
    DPID m_nextId;
};

class FakeDirectPlay final : public IDirectPlay4A
{
public:
    // One send as the stand-in saw it (accepted or refused).
    struct SendRecord {
        DPID from;
        DPID to;
        DWORD flags;
        std::string data; // the message, or a chat line's text
        bool chat;
        HRESULT result;
    };

    // ---- faults ----
    // The next `count` receives that would succeed report
    // DPERR_BUFFERTOOSMALL with the size needed instead.
    void FailReceivesBufferTooSmall(int count);
    // Send and SendChatMessage return `hr` without sending (DP_OK: accept again).
    void RefuseSends(HRESULT hr);
    // InitializeConnection returns `hr` (DP_OK: behave normally).
    void SetInitializeResult(HRESULT hr);
    // The session ends for this object as if its host had vanished: every
    // local player gets DPSYS_SESSIONLOST.
    void LoseSession();

    // ---- messages as if a peer sent them ----
    void InjectMessage(DPID from, DPID to, const void *data, std::size_t size);
    void InjectChat(DPID from, DPID to, const std::string &text);
    void InjectPlayerCreated(DPID id, const std::string &name, DWORD flags = 0);
    void InjectPlayerDestroyed(DPID id);

    std::vector<SendRecord> Sent() const;
    std::string Address() const { return m_address; }

    // ---- the interface ----
    ULONG AddRef() override;
    ULONG Release() override;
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
    HRESULT SetSessionDesc(DPSESSIONDESC2 *desc, DWORD flags) override;

private:
    friend class FakeNetwork;
    FakeDirectPlay(FakeNetwork &network, std::string address);
    ~FakeDirectPlay() override;
    // Caller holds the network's lock.
    void LeaveLocked();
    HRESULT RouteLocked(DPID from, DPID to, bool chat, const std::string &data, bool reliable);

    FakeNetwork &m_network;
    const std::string m_address;
    int m_refs = 1; // under the network's lock
    SessionNode m_node;

    // Under the network's lock.
    bool m_initialized = false;
    std::string m_target;
    std::shared_ptr<FakeSession> m_session;
    bool m_hosting = false;
    bool m_lost = false;
    int m_tooSmallLeft = 0;
    HRESULT m_refusal = DP_OK;
    HRESULT m_initializeResult = DP_OK;
    std::vector<SendRecord> m_sent;
};

} // namespace netplay

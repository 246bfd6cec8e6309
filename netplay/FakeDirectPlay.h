#pragma once

// An in-process stand-in for the session service, for unit tests of the
// session engine and the dialogs. Objects made by one FakeNetwork find,
// host and join each other's sessions by host text, exchange messages and
// chat, and produce the same system messages as the network service, with
// no sockets and no threads of their own. Faults can be injected: receives
// that report the buffer too small, refused sends, a lost session, a
// failing connection; and messages can be handed in as if a peer sent them.

#include "netplay/Factory.h"
#include "netplay/SessionFront.h"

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

class FakeDirectPlay final : public SessionFront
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
    void LoseSession(DWORD reason = DPLOST_ENDED);

    // ---- messages as if a peer sent them ----
    void InjectMessage(DPID from, DPID to, const void *data, std::size_t size);
    void InjectChat(DPID from, DPID to, const std::string &text);
    void InjectPlayerCreated(DPID id, const std::string &name, DWORD flags = 0);
    void InjectPlayerDestroyed(DPID id);

    std::vector<SendRecord> Sent() const;
    std::string Address() const { return m_address; }

    // ---- the interface (the rest is the shared front's) ----
    ULONG AddRef() override;
    ULONG Release() override;
    // These apply the injected faults, then answer as the front does.
    HRESULT InitializeConnection(void *connection, DWORD flags) override;
    HRESULT Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size) override;
    HRESULT Send(DPID from, DPID to, DWORD flags, void *data, DWORD size) override;
    HRESULT SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT *chat) override;

private:
    friend class FakeNetwork;
    FakeDirectPlay(FakeNetwork &network, std::string address);
    ~FakeDirectPlay() override;

    // ---- the transport: the other objects of the same network ----
    HRESULT SetTarget(const std::string &host, std::uint16_t port) override;
    void StartSearch() override {}
    void AwaitAnswers(DWORD) override {} // every session answers at once
    void StopSearch() override {}
    std::vector<FoundSession> SessionsHeard() override;
    HRESULT HostSession(const SessionInfo &info) override;
    HRESULT JoinSession(const FoundSession &found) override;
    HRESULT AddLocalPlayer(const std::string &name, vplatform::Event *event, bool hosting, DPID *id,
                           DPPLAYERCLAIM *claim) override;
    void LocalPlayerRemoved(DPID id, bool hosting) override;
    HRESULT Transmit(const Outgoing &m, bool hosting) override;
    void PublishSession(const SessionInfo &info) override;
    void LeaveSession() override;
    // A participant sent away is kept out by its address; unlike the
    // network service the stand-in does not cut it off.
    HRESULT BarOwner(DPID id) override;
    void LiftAllBars() override;
    std::size_t Bars() override;

    // Takes this object out of its session. Caller holds the network's lock.
    void LeaveLocked();
    HRESULT Refusal() const;
    void Record(SendRecord record);

    FakeNetwork &m_network;
    const std::string m_address;
    int m_refs = 1; // under the network's lock

    // Under the network's lock.
    std::string m_target;
    std::shared_ptr<FakeSession> m_session;
    int m_tooSmallLeft = 0;
    HRESULT m_refusal = DP_OK;
    HRESULT m_initializeResult = DP_OK;
    std::vector<SendRecord> m_sent;
};

} // namespace netplay

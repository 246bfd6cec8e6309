#pragma once

// The session service over ENet (UDP).
//
// One participant hosts: its service listens on one UDP port and relays
// every message and chat line between the players, stamping each sender id
// itself. Joiners ask an address for its sessions with a small datagram the
// host answers on the same port, then connect to it. ENet gives reliable and
// unreliable sequenced packets on one channel (guaranteed and non-guaranteed
// sends that never overtake each other) and the keep-alive that notices a
// vanished peer.
//
// A host may ask for a password (the description's lpszPasswordA) and send
// participants away for good (HostAdmission.h); see "Who may join" in
// README.md.
//
// All ENet work happens on one service thread per object; interface calls
// from any thread hand it work through a queue and wake it at once through a
// pipe it polls beside the ENet socket.

#include "netplay/DPlay.h"
#include "netplay/Factory.h"
#include "netplay/SessionNode.h"

#include <cstdint>
#include <string>

namespace netplay
{

// The UDP port a host listens on and joiners ask, unless the host text
// names another ("192.168.0.7:47700").
constexpr std::uint16_t kDefaultPort = 47624 + 77; // 47701

struct ServiceOptions {
    std::string bindAddress;            // local address to bind; empty: every address
    std::uint16_t port = kDefaultPort;  // the port a host listens on and joiners ask
    // A peer that sends nothing for this long is dropped; a cut of the link
    // shorter than that carries on over the same connection.
    unsigned peerTimeoutMs = 12000;
    unsigned handshakeTimeoutMs = 2000; // a host drops a connection whose handshake takes longer
    // Joining and creating a remote player may take this long; a host drops
    // a connection that has not asked to join, or has joined but has no
    // player, for this long.
    unsigned joinTimeoutMs = 5000;
    unsigned searchIntervalMs = 500; // how often a running search asks again
    // Sent but not yet delivered: per peer, and for a host in total (each
    // joined peer may then hold its share of the total).
    std::size_t maxQueuedBytesPerPeer = 8u << 20;
    std::size_t maxQueuedBytesTotal = 32u << 20;
    // A host hears a password from one address at most once per
    // `passwordRetryMs` after a wrong one, and after this many wrong ones in
    // a row refuses it for `passwordPauseMs`.
    unsigned passwordRetryMs = 1000;
    unsigned passwordTriesBeforePause = 10;
    unsigned passwordPauseMs = 60000;
    // Whatever the addresses: past this many wrong passwords in a minute
    // every password is slowed to one try per `passwordSlowedSpacingMs`
    // session-wide, and a try that would wait longer than
    // `passwordSlowedMaxWaitMs` is refused with DPERR_TRYLATER.
    unsigned passwordFailuresPerMinute = 30;
    unsigned passwordSlowedSpacingMs = 2000;
    unsigned passwordSlowedMaxWaitMs = 3000;
    // A connection must ask to join this soon after it stands.
    unsigned askToJoinMs = 1500;
    // Only for the benchmark that weighs what sealing costs, on loopback:
    // false sends packets unsealed after the key exchange and takes them so
    // (both ends must agree). The program never changes it.
    bool sealPackets = true;
    // A participant the host sends away is cut off this long after, unless
    // it has left by then (the host's order to leave reaches it first).
    unsigned sentAwayGraceMs = 2000;
    InboxLimits inbox;
};

// A new service object with one reference (Release it when done).
IDirectPlay4A *CreateEnetDirectPlay(const ServiceOptions &options = {});

// The network service with options of its own (another port, one address
// to bind): installed with SetServiceFactory, the engine's service objects
// are made with them.
class EnetServiceFactory final : public IServiceFactory
{
public:
    explicit EnetServiceFactory(ServiceOptions options) : m_options(std::move(options)) {}
    HRESULT CreateDirectPlay(IDirectPlay4A **out) override;
    HRESULT CreateLobby(IDirectPlayLobby3A **out) override;

private:
    ServiceOptions m_options;
};

} // namespace netplay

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
// All ENet work happens on one service thread per object; interface calls
// from any thread hand it work through a queue and wake it at once through a
// pipe it polls beside the ENet socket.

#include "netplay/DPlay.h"
#include "netplay/SessionNode.h"

#include <cstdint>
#include <string>

namespace netplay
{

// The UDP port a host listens on and joiners ask, unless the host text
// names another ("192.168.0.7:47700").
constexpr std::uint16_t kDefaultPort = 47624 + 77; // 47701

struct ServiceOptions {
    std::string bindAddress;                      // local address to bind; empty: every address
    std::uint16_t port = kDefaultPort;            // the port a host listens on and joiners ask
    unsigned peerTimeoutMs = 8000;                // a silent peer is dropped after this
    unsigned joinTimeoutMs = 5000;                // joining, creating a remote player
    unsigned searchIntervalMs = 500;              // how often a running search asks again
    std::size_t maxQueuedBytesPerPeer = 8u << 20; // sent but not yet delivered, per peer
    InboxLimits inbox;
};

// A new service object with one reference (Release it when done).
IDirectPlay4A *CreateEnetDirectPlay(const ServiceOptions &options = {});

} // namespace netplay

#pragma once

// What the sealing of a session's connections (Seal.h) shows its
// participants: the short code of each connection, which people may compare
// to rule out someone in the middle of a session without a password, and
// how many packets were dropped because they did not open.
//
// The network service offers it; SessionSealOf finds it.

#include "netplay/DPlay.h"

#include <cstdint>
#include <string>

namespace netplay
{

class ISessionSeal
{
public:
    // On a host: the code of the connection of the joiner who owns player
    // `id` (empty for the host's own players and unknown ids). On a joiner:
    // the code of its connection to the host, whatever `id`. Both ends of
    // one connection show the same code.
    virtual std::string SessionCode(DPID id) = 0;
    // Packets dropped since the object was made because they failed to
    // open or came unsealed where they must not (forged, altered,
    // replayed, moved from another connection).
    virtual std::uint64_t RejectedPackets() = 0;

protected:
    virtual ~ISessionSeal() = default;
};

// The sealing of `service`; null for null or for an object without it.
ISessionSeal *SessionSealOf(IDirectPlay4A *service);

} // namespace netplay

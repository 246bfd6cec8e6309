#pragma once

// One router that answered, behind the protocol it answered by. Every call
// talks to the router and blocks until it answers or its time-out passes;
// only the mapper's thread makes them.

#include "portmap/PortMapper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace portmap
{

struct Lease {
    bool granted = false;
    std::uint16_t outsidePort = 0;
    unsigned seconds = 0; // the lease the router granted
    std::string error;    // when not granted: the router's reason
};

class Router
{
public:
    virtual ~Router() = default;
    virtual Protocol Kind() const = 0;
    // The router's outside (WAN) address as dotted text; false with the
    // reason in `error` when the router would not say.
    virtual bool OutsideAddress(std::string &address, std::string &error) = 0;
    // Asks for UDP `port` to be forwarded to this computer for `seconds`;
    // asking again for a port already forwarded renews its lease.
    virtual Lease Map(std::uint16_t port, unsigned seconds, const std::string &description) = 0;
    // Removes the forwarding of `port` (whose outside port is `outsidePort`).
    virtual void Unmap(std::uint16_t port, std::uint16_t outsidePort) = 0;
};

// Asked now and then while a search waits for answers: true ends the wait
// at once, as if nobody had answered.
using Cancelled = std::function<bool()>;

// The UPnP Internet gateway that answers the search, or null when none does.
std::unique_ptr<Router> FindUpnpRouter(const MapperOptions &options, const Cancelled &cancelled);
// The NAT-PMP gateway, when it answers; null otherwise.
std::unique_ptr<Router> FindNatPmpRouter(const MapperOptions &options, const Cancelled &cancelled);

// The LOCATION of every answer to an SSDP search for Internet gateways, sent
// to `target` ("address[:port]"; empty: the multicast group), waiting
// `waitMs` for answers. At most a few, without repeats.
std::vector<std::string> SearchGateways(const std::string &target, unsigned waitMs, const Cancelled &cancelled);

// How long a search waits at most between two looks at its Cancelled.
inline constexpr int kCancelCheckMs = 50;

} // namespace portmap

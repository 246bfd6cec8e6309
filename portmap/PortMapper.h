#pragma once

// Asking the home router to forward the session's UDP port, so that people
// outside the local network can join a session hosted behind it.
//
// The mapper asks by UPnP-IGD first and by NAT-PMP when no UPnP router
// answers. All talk with the router happens on the mapper's own thread, so a
// caller never waits for a router; what the mapper learns arrives as a
// MapStatus through the listener. A mapping is asked for with a lease and
// renewed at half of it while it is wanted; it is removed again on Unmap and
// when the mapper is destroyed. A program that ends without that (a crash)
// leaves a mapping that the router drops when its lease runs out.
//
// Plain C++ over the routers' C libraries (miniupnpc, libnatpmp); no Qt.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace portmap
{

enum class Protocol { None, Upnp, NatPmp };

enum class MapState {
    Idle,           // nothing wanted, nothing mapped
    Asking,         // looking for a router and asking it
    Mapped,         // the router forwards outsideAddress:outsidePort to the port
    NoRouter,       // neither protocol found a router that answers
    Refused,        // a router answered but would not forward the port (detail says why)
    PrivateOutside, // the router's own outside address is private or carrier-grade: nothing was mapped
};

struct MapStatus {
    MapState state = MapState::Idle;
    Protocol via = Protocol::None;
    std::uint16_t port = 0;        // the local UDP port asked for
    std::string outsideAddress;    // Mapped, PrivateOutside: the router's outside address
    std::uint16_t outsidePort = 0; // Mapped: the port forwarded to `port`
    std::string detail;            // Refused: the router's own reason

    // One line for the user: what the router did, or why friends outside the
    // local network cannot reach this computer through it. Empty for Idle.
    std::string Line() const;
};

// Whether `address` (dotted IPv4) is one the internet at large can reach:
// false for private (10/8, 172.16/12, 192.168/16), carrier-grade shared
// (100.64/10), loopback, link-local, unspecified, multicast and reserved
// addresses, and for anything that is not a dotted IPv4 address.
bool IsPublicAddress(const std::string &address);
// Whether `address` lies in the carrier-grade shared range 100.64.0.0/10.
bool IsCarrierGradeAddress(const std::string &address);

struct MapperOptions {
    // Where the UPnP search goes, "address[:port]" (port 1900 when left
    // out); empty: the SSDP multicast group 239.255.255.250:1900, as routers
    // expect. Pointing it at one device is for tests and for networks that
    // drop multicast.
    std::string ssdpTarget;
    // The NAT-PMP gateway's IPv4 address; empty: the default route's gateway.
    // NAT-PMP always talks to port 5351 of it.
    std::string natPmpGateway;
    // How long each protocol waits for a router to answer before the mapper
    // takes it that there is none.
    unsigned answerWaitMs = 2000;
    // The lease asked for; the mapping is renewed at half of what the router
    // grants (at least every second).
    unsigned leaseSeconds = 3600;
    // The name the router shows beside the mapping.
    std::string description = "Palvane";

    // The defaults, with ssdpTarget from PALVANE_SSDP_TARGET and
    // natPmpGateway from PALVANE_NATPMP_GATEWAY when those are set.
    static MapperOptions FromEnvironment();
};

class PortMapper
{
public:
    // Called on the mapper's thread with every new status, with no lock of
    // the mapper held (it may call Current, Map or Unmap).
    using Listener = std::function<void(const MapStatus &)>;

    explicit PortMapper(MapperOptions options, Listener listener = {});
    // Removes a mapping that is in place and ends the thread; waits for the
    // router at most as long as its time-outs allow.
    ~PortMapper();
    PortMapper(const PortMapper &) = delete;
    PortMapper &operator=(const PortMapper &) = delete;

    // Wants UDP `port` forwarded (a port of 0 is taken as Unmap). Returns at
    // once; the first call starts the thread. One attempt per call: when no
    // router answers, the mapper does not ask again until the next Map.
    void Map(std::uint16_t port);
    // Wants nothing forwarded: a mapping in place is removed. Returns at once.
    void Unmap();
    // The last status the thread reported.
    MapStatus Current() const;

private:
    struct Active;
    void Run();
    // Stores `status` and hands it to the listener with `lock` released.
    void Publish(std::unique_lock<std::mutex> &lock, const MapStatus &status);
    // Looks for a router and asks it; fills `active` when the port is mapped.
    MapStatus Establish(std::uint16_t port, std::unique_ptr<Active> &active) const;
    // Renews the lease of `active`; false when the router no longer forwards.
    bool Renew(Active &active, MapStatus &status) const;

    const MapperOptions m_options;
    const Listener m_listener;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_quit = false;
    std::uint16_t m_wanted = 0;
    bool m_attempt = false; // an attempt at m_wanted is due
    MapStatus m_status;
    std::unique_ptr<Active> m_active; // only the thread touches it
    std::thread m_thread;
};

} // namespace portmap

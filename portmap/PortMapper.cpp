/*
 * Keeps at most one UDP port forwarded, on a thread that the first Map call starts. Map, Unmap and
 * the destructor only change the wanted port and the flags under m_mutex and wake that thread. Run
 * compares them with m_active and takes one step per pass: remove, report, attempt, renew or
 * sleep. Router calls and the listener run with the mutex released, so Run goes back to the top of
 * its loop afterwards and reads the wanted state anew. Establish makes a mapping and Renew extends
 * it.
 */
#include "portmap/PortMapper.h"

#include "portmap/Router.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace portmap
{

namespace
{

using Clock = std::chrono::steady_clock;

const char *ProtocolName(Protocol via)
{
    switch (via) {
    case Protocol::Upnp:
        return "UPnP";
    case Protocol::NatPmp:
        return "NAT-PMP";
    default:
        return "";
    }
}

// The address as a host-order number; false when it is not dotted IPv4.
bool ReadIpv4(const std::string &address, std::uint32_t &value)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    value = ntohl(parsed.s_addr);
    return true;
}

bool InBlock(std::uint32_t value, std::uint32_t block, int bits)
{
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (value & mask) == block;
}

// Half the lease, at least a second: the router is asked again well before
// it lets the mapping go.
Clock::duration RenewalAfter(unsigned leaseSeconds)
{
    // 500 ms for each leased second is half the lease: 3600 seconds give 1,800,000 ms, or 30
    // minutes. A lease of 0 or 1 second is lifted to 1000 ms, which keeps Run from renewing
    // without a pause.
    return std::chrono::milliseconds(std::max(1000u, leaseSeconds * 500u));
}

} // namespace

// The mapping in place; m_active is null when there is none. The router object stays with it so
// that renewal and removal go to the router that made the mapping, without a new search.
struct PortMapper::Active {
    std::unique_ptr<Router> router;
    MapStatus status; // as last reported, Mapped
    Clock::time_point renewAt;
};

bool IsCarrierGradeAddress(const std::string &address)
{
    std::uint32_t value = 0;
    return ReadIpv4(address, value) && InBlock(value, 0x64400000u, 10);
}

bool IsPublicAddress(const std::string &address)
{
    std::uint32_t value = 0;
    if (!ReadIpv4(address, value))
        return false;
    const struct {
        std::uint32_t block;
        int bits;
    } notPublic[] = {
        {0x00000000u, 8},  // "this network", unspecified
        {0x0A000000u, 8},  // private
        {0x64400000u, 10}, // carrier-grade shared
        {0x7F000000u, 8},  // loopback
        {0xA9FE0000u, 16}, // link-local
        {0xAC100000u, 12}, // private
        {0xC0A80000u, 16}, // private
        {0xE0000000u, 3},  // multicast, reserved, broadcast
    };
    return std::none_of(std::begin(notPublic), std::end(notPublic),
                        [value](const auto &range) { return InBlock(value, range.block, range.bits); });
}

std::string MapStatus::Line() const
{
    const std::string portText = "UDP port " + std::to_string(port);
    switch (state) {
    case MapState::Idle:
        return {};
    case MapState::Asking:
        return "Asking the router to forward " + portText + "...";
    case MapState::Mapped:
        return "Outside address " + outsideAddress + ":" + std::to_string(outsidePort) + " (the router forwards " +
               portText + " by " + ProtocolName(via) + ")";
    case MapState::NoRouter:
        return "No router answered (UPnP, NAT-PMP); to be joined from outside, forward " + portText + " by hand.";
    case MapState::Refused:
        return "The router would not forward " + portText + " (" + detail + "); forward it by hand.";
    case MapState::PrivateOutside:
        if (outsideAddress.empty() || outsideAddress == "0.0.0.0")
            return "The router has no outside address (not connected?); only this network can join.";
        return "The router's outside address " + outsideAddress + " is itself " +
               (IsCarrierGradeAddress(outsideAddress) ? "carrier-grade" : "private") +
               ": forwarding cannot help; only this network can join.";
    }
    return {};
}

MapperOptions MapperOptions::FromEnvironment()
{
    MapperOptions options;
    if (const char *target = std::getenv("PALVANE_SSDP_TARGET"))
        options.ssdpTarget = target;
    if (const char *gateway = std::getenv("PALVANE_NATPMP_GATEWAY"))
        options.natPmpGateway = gateway;
    return options;
}

PortMapper::PortMapper(MapperOptions options, Listener listener)
    : m_options(std::move(options)), m_listener(std::move(listener))
{
}

PortMapper::~PortMapper()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_woken = true;
    }
    m_wake.notify_all();
    // Joined only after the lock is released, because Run needs the mutex to see m_quit. A thread
    // cannot join itself, so the mapper must not be destroyed from its own listener.
    if (m_thread.joinable())
        m_thread.join();
}

void PortMapper::Map(std::uint16_t port)
{
    if (port == 0) {
        Unmap();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_wanted = port;
        m_attempt = true;
        m_woken = true;
        // Started under the mutex so that two callers at once cannot both start a thread. The new
        // thread waits in Run until this lock is released.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
}

void PortMapper::Unmap()
{
    {
        std::lock_guard lock(m_mutex);
        m_wanted = 0;
        m_attempt = false;
        m_woken = true;
    }
    m_wake.notify_all();
}

MapStatus PortMapper::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void PortMapper::Publish(std::unique_lock<std::mutex> &lock, const MapStatus &status)
{
    // Stored before the listener is called, so Current gives the listener the same status. The
    // wanted port and the flags may change while the lock is released, so callers must not rely on
    // what they read before.
    m_status = status;
    if (!m_listener)
        return;
    lock.unlock();
    m_listener(status);
    lock.lock();
}

void PortMapper::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Quitting counts as wanting port 0. No mapping has port 0, since Map turns it into Unmap,
        // so one in place is removed by the next branch before the thread reaches its return.
        const std::uint16_t wanted = m_quit ? 0 : m_wanted;
        if (m_active && m_active->status.port != wanted) {
            // No longer wanted (or another port is): the router lets it go.
            std::unique_ptr<Active> active = std::move(m_active);
            lock.unlock();
            active->router->Unmap(active->status.port, active->status.outsidePort);
            active.reset();
            lock.lock();
            MapStatus idle;
            Publish(lock, idle);
            continue;
        }
        if (m_active && m_attempt) {
            // Wanted again before it went (unmapped and mapped again in one
            // breath): still in place, and said again to whoever asked.
            m_attempt = false;
            Publish(lock, m_active->status);
            continue;
        }
        if (!m_active && wanted != 0 && m_attempt) {
            // Cleared before the attempt, not after it: a Map call that comes in while the lock is
            // released sets it again and is not lost.
            m_attempt = false;
            MapStatus asking;
            asking.state = MapState::Asking;
            asking.port = wanted;
            Publish(lock, asking);
            lock.unlock();
            std::unique_ptr<Active> active;
            const MapStatus outcome = Establish(wanted, active);
            lock.lock();
            m_active = std::move(active);
            // A mapping just made for a port no longer wanted is left in m_active, and the next
            // pass removes it and reports Idle. Without one, Idle is reported here, or Asking
            // would stand as the last status.
            if (m_quit || m_wanted != wanted) {
                // Unmapped (or another port wanted, or the mapper ending)
                // meanwhile: nobody hears of this outcome; a mapping made
                // goes again at once.
                if (!m_active)
                    Publish(lock, MapStatus{});
                continue;
            }
            Publish(lock, outcome);
            continue;
        }
        if (m_quit)
            return;
        if (m_active && Clock::now() >= m_active->renewAt) {
            lock.unlock();
            MapStatus renewed;
            const bool kept = Renew(*m_active, renewed);
            lock.lock();
            if (!kept) {
                // Gone from the router (restarted, or it forgot): one fresh
                // attempt, from the search on.
                m_active.reset();
                m_attempt = true;
            } else if (renewed.outsideAddress != m_status.outsideAddress ||
                       renewed.outsidePort != m_status.outsidePort) {
                // Reported only when the address or outside port differs from the last status, so
                // an ordinary renewal does not call the listener.
                Publish(lock, renewed);
            }
            continue;
        }
        // m_woken is set under the mutex, so a request made while the lock was released ends this
        // wait at once. When the time runs out instead, the next pass finds the renewal due.
        if (m_active)
            m_wake.wait_until(lock, m_active->renewAt, [this] { return m_woken; });
        else
            m_wake.wait(lock, [this] { return m_woken; });
        m_woken = false;
    }
}

MapStatus PortMapper::Establish(std::uint16_t port, std::unique_ptr<Active> &active) const
{
    MapStatus status;
    status.port = port;
    std::string refusal;
    // Given up as soon as the port is no longer wanted (the session ended,
    // the program ends): nobody waits for a search whose outcome is moot.
    const Cancelled cancelled = [this, port] {
        // Takes the mutex itself, so Establish must be called with it released; std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard lock(m_mutex);
        return m_quit || m_wanted != port;
    };
    // UPnP comes first. A router that refuses does not end the loop, so NAT-PMP still gets its
    // turn, and when both refuse the later reason is kept.
    for (auto find : {&FindUpnpRouter, &FindNatPmpRouter}) {
        std::unique_ptr<Router> router = find(m_options, cancelled);
        if (!router)
            continue;
        status.via = router->Kind();
        std::string error;
        // Asked before anything is mapped: behind a second router or the
        // provider's shared address, a mapping would only open a hole that
        // leads nowhere.
        if (!router->OutsideAddress(status.outsideAddress, error)) {
            refusal = error;
            continue;
        }
        if (!IsPublicAddress(status.outsideAddress)) {
            status.state = MapState::PrivateOutside;
            return status;
        }
        const Lease lease = router->Map(port, m_options.leaseSeconds, m_options.description);
        if (!lease.granted) {
            refusal = lease.error;
            continue;
        }
        status.state = MapState::Mapped;
        status.outsidePort = lease.outsidePort;
        active = std::make_unique<Active>();
        active->router = std::move(router);
        active->status = status;
        active->renewAt = Clock::now() + RenewalAfter(lease.seconds);
        return status;
    }
    // An earlier router may have left its protocol and address in `status`; they are cleared
    // because neither belongs to a failed outcome. An empty `refusal` means that no router was
    // found.
    status.via = Protocol::None;
    status.outsideAddress.clear();
    status.state = refusal.empty() ? MapState::NoRouter : MapState::Refused;
    status.detail = refusal;
    return status;
}

bool PortMapper::Renew(Active &active, MapStatus &status) const
{
    // Works on a copy: `active` changes only once the address is known to be public and the lease
    // is granted. The address is asked for again because it may have changed since the last time.
    status = active.status;
    std::string error;
    if (!active.router->OutsideAddress(status.outsideAddress, error) || !IsPublicAddress(status.outsideAddress))
        return false;
    const Lease lease = active.router->Map(status.port, m_options.leaseSeconds, m_options.description);
    if (!lease.granted)
        return false;
    status.outsidePort = lease.outsidePort;
    active.status = status;
    active.renewAt = Clock::now() + RenewalAfter(lease.seconds);
    return true;
}

} // namespace portmap

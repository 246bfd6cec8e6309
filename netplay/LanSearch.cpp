/*
 * Finds sessions on the local network by asking over UDP and collecting the answers until a
 * deadline. LocalBroadcastTargets lists where to ask, one entry for each distinct broadcast
 * address, and SearchLan sends one request to each target and matches replies by a random nonce.
 * Both return an empty list when the system calls they start with fail, which a caller cannot tell
 * from finding nothing.
 */
#include "netplay/LanSearch.h"

#include "netplay/Wire.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace netplay
{

std::vector<LanTarget> LocalBroadcastTargets(std::uint16_t port)
{
    std::vector<LanTarget> targets;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return targets;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it is tested before its
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_BROADCAST) == 0 ||
            entry->ifa_broadaddr == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *broadcast = reinterpret_cast<const sockaddr_in *>(entry->ifa_broadaddr);
        if (::inet_ntop(AF_INET, &broadcast->sin_addr, text, sizeof text) == nullptr)
            continue;
        // Two interfaces on one subnet share a broadcast address; asking it twice would only bring
        // each answer twice.
        const bool known = std::any_of(targets.begin(), targets.end(),
                                       [&](const LanTarget &t) { return t.address == text; });
        if (!known)
            targets.push_back({text, port});
    }
    ::freeifaddrs(list);
    return targets;
}

// Blocks the caller for up to waitMs, and returns sooner only when kMaxLanSessions sessions are
// found. With waitMs at 0 the requests go out but no answer is read.
std::vector<LanSession> SearchLan(const std::vector<LanTarget> &targets, const GUID &application,
                                  unsigned waitMs)
{
    std::vector<LanSession> found;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return found;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Address and port are zero, so the system picks a free port and listens on every interface.
    // Replies come back to that port.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return found;
    }

    std::random_device random;
    // Marks this search, so that a late answer to an earlier one is not taken for its own.
    const std::uint32_t nonce = random();
    const std::string request = wire::EncodeEnumRequest({nonce, application});
    for (const LanTarget &target : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(target.port);
        // A target that is not dotted IPv4 text is skipped, and the others are still asked.
        if (::inet_pton(AF_INET, target.address.c_str(), &to.sin_addr) != 1)
            continue;
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[512];
    while (found.size() < kMaxLanSessions) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        // The time left is rounded down to whole milliseconds, so less than one ends the search.
        // Measuring it anew each round keeps stray packets from extending the wait.
        if (left.count() <= 0)
            break;
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the deadline check, which decides
        // whether to go on.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (size <= 0)
            continue;
        const auto reply = wire::DecodeEnumReply(buffer, static_cast<std::size_t>(size));
        // Only answers to this search, about sessions of this program.
        if (!reply || reply->nonce != nonce ||
            (application != GUID_NULL && reply->session.application != application))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr)
            continue;
        LanSession session{text, ntohs(from.sin_port), reply->session, reply->currentPlayers};
        // The first answer is kept. One session heard from two addresses stays listed twice, since
        // either may be the one that can be reached.
        const bool known = std::any_of(found.begin(), found.end(), [&](const LanSession &s) {
            return s.address == session.address && s.port == session.port &&
                   s.session.instance == session.session.instance;
        });
        if (!known)
            found.push_back(std::move(session));
    }
    ::close(fd);
    return found;
}

} // namespace netplay

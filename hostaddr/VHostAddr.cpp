// The host address library: writes this machine's IPv4 address as dotted
// decimal text into the caller's buffer (at least 16 bytes; the program
// passes 256). When no address can be found the buffer is left as it was.

#include "PickAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace
{

std::uint32_t HostOrder(const sockaddr *address)
{
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

// The IPv4 addresses this machine's name resolves to.
std::vector<std::uint32_t> ResolvedAddresses()
{
    std::vector<std::uint32_t> addresses;
    char name[256] = {};
    if (gethostname(name, 255) != 0)
        return addresses;
    name[255] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
        return addresses;
    for (const addrinfo *entry = list; entry != nullptr; entry = entry->ai_next)
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr)
            addresses.push_back(HostOrder(entry->ai_addr));
    freeaddrinfo(list);
    return addresses;
}

// The IPv4 addresses of the interfaces that are up.
std::vector<std::uint32_t> InterfaceAddresses()
{
    std::vector<std::uint32_t> addresses;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next)
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP))
            addresses.push_back(HostOrder(entry->ifa_addr));
    freeifaddrs(list);
    return addresses;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int VHostAddr(char *buffer)
{
    if (buffer == nullptr)
        return -1;
    const std::vector<std::uint32_t> resolved = ResolvedAddresses();
    const bool onlyLoopback =
        std::all_of(resolved.begin(), resolved.end(), [](std::uint32_t a) { return (a >> 24) == 127; });
    const auto chosen =
        vhostaddr::PickAddress(resolved, onlyLoopback ? InterfaceAddresses() : std::vector<std::uint32_t>{});
    if (!chosen)
        return -1;
    in_addr address{};
    address.s_addr = htonl(*chosen);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return -1;
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return 0;
}

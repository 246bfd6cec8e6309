// The host address library: writes this machine's IPv4 address as dotted
// decimal text into the caller's buffer (at least 16 bytes; the program
// passes 256). When no address can be found the buffer is left as it was.

#include "PickAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) int VHostAddr(char *buffer)
{
    if (buffer == nullptr)
        return -1;
    char name[256] = {};
    if (gethostname(name, 255) != 0)
        return -1;
    name[255] = '\0';

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
        return -1;
    std::vector<std::uint32_t> addresses;
    for (const addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            addresses.push_back(ntohl(in.sin_addr.s_addr));
        }
    }
    freeaddrinfo(list);

    const auto chosen = vhostaddr::PickAddress(addresses);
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

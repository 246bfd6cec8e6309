// UPnP-IGD: the SSDP search for a gateway, then its description and its
// WANIPConnection (or WANPPPConnection) service through miniupnpc.

#include "portmap/Router.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace portmap
{

namespace
{

constexpr const char *kSsdpGroup = "239.255.255.250";
constexpr std::uint16_t kSsdpPort = 1900;
// Ends the search early and also bounds how many descriptions miniupnpc may have to fetch.
constexpr std::size_t kMaxGateways = 4;
// After the first answer, how long other gateways on the network still have.
constexpr auto kLaterAnswers = std::chrono::milliseconds(300);
constexpr const char *kSearchedTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
};

// "address[:port]" as a socket address; false when it is not one.
bool ReadTarget(const std::string &text, sockaddr_in &to)
{
    std::string host = text.empty() ? kSsdpGroup : text;
    unsigned long port = kSsdpPort;
    if (const auto colon = host.find(':'); colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        char *end = nullptr;
        port = std::strtoul(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || port == 0 || port > 0xFFFF)
            return false;
        host.resize(colon);
    }
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1;
}

// The value of header `name` in an HTTP-style answer, or empty.
std::string HeaderValue(const std::string &answer, const std::string &name)
{
    std::size_t at = 0;
    while (at < answer.size()) {
        // The last line may lack its line break; find then gives npos, which min cuts to the end
        // of the text. `at` may step past the end, which ends the loop.
        const std::size_t end = std::min(answer.find("\r\n", at), answer.size());
        const std::string line = answer.substr(at, end - at);
        at = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon != name.size())
            continue;
        if (!std::equal(name.begin(), name.end(), line.begin(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        std::size_t first = colon + 1;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t'))
            ++first;
        std::size_t last = line.size();
        while (last > first && (line[last - 1] == ' ' || line[last - 1] == '\t'))
            --last;
        return line.substr(first, last - first);
    }
    return {};
}

std::string UpnpErrorText(int code)
{
    const char *text = strupnperror(code);
    return "UPnP error " + std::to_string(code) + (text != nullptr ? std::string(": ") + text : std::string());
}

class UpnpRouter final : public Router
{
public:
    // Takes over the strings that `urls` points to: the structure is copied, the strings are not,
    // so the caller must not free them. The service type and LAN address are copied because they
    // come from the caller's local buffers.
    UpnpRouter(const UPNPUrls &urls, const IGDdatas &data, const char *lanAddress)
        : m_urls(urls), m_serviceType(data.first.servicetype), m_lanAddress(lanAddress)
    {
    }
    ~UpnpRouter() override { FreeUPNPUrls(&m_urls); }
    // A copy would free the same URL strings a second time.
    UpnpRouter(const UpnpRouter &) = delete;
    UpnpRouter &operator=(const UpnpRouter &) = delete;

    Protocol Kind() const override { return Protocol::Upnp; }

    bool OutsideAddress(std::string &address, std::string &error) override
    {
        char text[40] = {};
        const int result = UPNP_GetExternalIPAddress(m_urls.controlURL, m_serviceType.c_str(), text);
        if (result != UPNPCOMMAND_SUCCESS) {
            error = UpnpErrorText(result);
            return false;
        }
        text[sizeof text - 1] = '\0';
        // An empty text still counts as an answer here; the mapper then finds that it is not
        // public and reports PrivateOutside.
        address = text;
        return true;
    }

    Lease Map(std::uint16_t port, unsigned seconds, const std::string &description) override
    {
        const std::string portText = std::to_string(port);
        // Routers that keep only permanent mappings say so (725); those get
        // one, removed by Unmap like any other.
        const unsigned asked = m_permanentOnly ? 0 : seconds;
        int result = AddMapping(portText, asked, description);
        // A lease of 0 seconds asks for a permanent mapping. The answer is remembered, so renewals
        // ask for that straight away, and the test of `asked` avoids sending the same request
        // twice.
        if (result == 725 && asked != 0) {
            m_permanentOnly = true;
            result = AddMapping(portText, 0, description);
        }
        Lease lease;
        if (result != UPNPCOMMAND_SUCCESS) {
            lease.error = UpnpErrorText(result);
            return lease;
        }
        lease.granted = true;
        // AddMapping asks for the same number outside and inside, so a granted mapping has `port`
        // on both sides.
        lease.outsidePort = port;
        // The time asked for, not one read back from the router, and the same for a permanent
        // mapping. The mapper therefore still renews at half of it, which also lets it notice a
        // changed outside address.
        lease.seconds = seconds;
        return lease;
    }

    void Unmap(std::uint16_t, std::uint16_t outsidePort) override
    {
        // UPnP finds a mapping by its outside port, protocol and remote host, so the inside port
        // is not needed. The null remote host matches the one given in AddMapping.
        UPNP_DeletePortMapping(m_urls.controlURL, m_serviceType.c_str(), std::to_string(outsidePort).c_str(), "UDP",
                               nullptr);
    }

private:
    int AddMapping(const std::string &port, unsigned seconds, const std::string &description)
    {
        return UPNP_AddPortMapping(m_urls.controlURL, m_serviceType.c_str(), port.c_str(), port.c_str(),
                                   m_lanAddress.c_str(), description.c_str(), "UDP", nullptr,
                                   std::to_string(seconds).c_str());
    }

    UPNPUrls m_urls;
    const std::string m_serviceType;
    const std::string m_lanAddress; // this computer's address on the router's side
    bool m_permanentOnly = false;
};

} // namespace

std::vector<std::string> SearchGateways(const std::string &target, unsigned waitMs, const Cancelled &cancelled)
{
    std::vector<std::string> found;
    sockaddr_in to{};
    if (!ReadTarget(target, to))
        return found;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // An unusable target or a failed socket gives an empty list, which FindUpnpRouter treats like
    // a search nobody answered.
    if (s < 0)
        return found;
    // Routers sit one hop away, two at most behind a bridge.
    const unsigned char ttl = 2;
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const std::string group = target.empty() ? std::string(kSsdpGroup) + ":" + std::to_string(kSsdpPort) : target;
    // One request for each type, both from the same socket, so the answers to either arrive there.
    for (const char *type : kSearchedTypes) {
        const std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: " + group +
                                   "\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " + type + "\r\n\r\n";
        ::sendto(s, search.data(), search.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || found.size() >= kMaxGateways || (cancelled && cancelled()))
            break;
        pollfd p{s, POLLIN, 0};
        // Waits at most kCancelCheckMs at a time, so that a cancelled search ends soon even when
        // nothing arrives. A wait without an answer goes back to the checks above.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kCancelCheckMs))) <= 0)
            continue;
        char buffer[2048];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        const std::string answer(buffer, static_cast<std::size_t>(n));
        // rfind with position 0 tests only the start of the text, so this lets through just
        // answers with status 200.
        if (answer.rfind("HTTP/1.1 200", 0) != 0 && answer.rfind("HTTP/1.0 200", 0) != 0)
            continue;
        const std::string location = HeaderValue(answer, "LOCATION");
        // miniupnpc fetches descriptions over plain HTTP only.
        if (location.rfind("http://", 0) != 0 || std::find(found.begin(), found.end(), location) != found.end())
            continue;
        // Only the first answer shortens the wait, and min never lengthens it. With 2000 ms to
        // wait, an answer at 100 ms ends the search at 400 ms; one at 1900 ms leaves just the
        // remaining 100 ms.
        if (found.empty())
            deadline = std::min(deadline, std::chrono::steady_clock::now() + kLaterAnswers);
        found.push_back(location);
    }
    ::close(s);
    return found;
}

std::unique_ptr<Router> FindUpnpRouter(const MapperOptions &options, const Cancelled &cancelled)
{
    const std::vector<std::string> locations = SearchGateways(options.ssdpTarget, options.answerWaitMs, cancelled);
    // A cancelled search may still have found something; stopping here avoids the blocking
    // requests that miniupnpc would make next.
    if (locations.empty() || (cancelled && cancelled()))
        return nullptr;
    // miniupnpc's own choice among the devices found: the first connected
    // gateway, else the first gateway at all.
    std::vector<UPNPDev> devices(locations.size());
    std::string type = kSearchedTypes[0];
    for (std::size_t i = 0; i < locations.size(); ++i) {
        devices[i] = {};
        // Links the elements into the list that miniupnpc walks. The vector has its full size from
        // the start, so these pointers stay valid.
        devices[i].pNext = i + 1 < locations.size() ? &devices[i + 1] : nullptr;
        // Borrowed, not copied: `locations` and `type` must outlive the call below, and the list
        // must not go to miniupnpc's own freeing function. The cast is there because the field is
        // a plain char pointer.
        devices[i].descURL = const_cast<char *>(locations[i].c_str());
        devices[i].st = type.data();
        devices[i].usn = type.data();
    }
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    // Fetches the descriptions over the network and so may block. It fills `urls` and `data` for
    // the chosen device and `lanAddress` with this computer's address towards it, which AddMapping
    // later names as the target.
    const int result = UPNP_GetValidIGD(devices.data(), &urls, &data, lanAddress, sizeof lanAddress);
    // 1: a connected gateway; 2: a gateway that says it is not connected, or
    // one whose outside address is private: the mapper finds out which.
    if (result == 1 || result == 2)
        return std::make_unique<UpnpRouter>(urls, data, lanAddress);
    // Other positive results mean a device was found that is no usable gateway. Its URLs were
    // filled in and no UpnpRouter takes them over, so they are freed here.
    if (result > 0)
        FreeUPNPUrls(&urls);
    return nullptr;
}

} // namespace portmap

#pragma once

// Two small routers for the port mapper's tests, each on a loopback address
// of its own: a UPnP Internet gateway (answers the SSDP search, serves its
// description and the WANIPConnection actions over HTTP) and a NAT-PMP
// gateway (on UDP port 5351). Both write down what they were asked.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portmaptest
{

class FakeIgd
{
public:
    struct Call {
        std::string action;                      // "AddPortMapping", ...
        std::map<std::string, std::string> args; // "NewExternalPort" -> "47701", ...
    };

    // A gateway on `address` whose outside address is `outside`.
    FakeIgd(const std::string &address, std::string outside);
    ~FakeIgd();
    FakeIgd(const FakeIgd &) = delete;
    FakeIgd &operator=(const FakeIgd &) = delete;

    // Where its SSDP search is answered, "address:port".
    std::string SsdpTarget() const;
    // Every AddPortMapping is answered with this UPnP error from now on (0:
    // granted).
    void RefuseMappings(int upnpError) { m_refusal = upnpError; }
    std::vector<Call> Calls() const;
    int Count(const std::string &action) const;

private:
    void Run();
    void Answer(int connection);
    std::string Respond(const std::string &request);

    const std::string m_address;
    const std::string m_outside;
    int m_ssdp = -1;
    int m_http = -1;
    std::uint16_t m_ssdpPort = 0;
    std::uint16_t m_httpPort = 0;
    std::atomic<int> m_refusal{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::thread m_thread;
};

class FakeNatPmp
{
public:
    struct Request {
        int opcode = 0; // 0: outside address; 1: UDP mapping
        std::uint16_t privatePort = 0;
        std::uint16_t publicPort = 0;
        std::uint32_t lifetime = 0;
    };

    // A gateway on `address`:5351 whose outside address is `outside`;
    // mappings get `grantedPort` outside (0: the port asked for).
    FakeNatPmp(const std::string &address, const std::string &outside, std::uint16_t grantedPort = 0);
    ~FakeNatPmp();
    FakeNatPmp(const FakeNatPmp &) = delete;
    FakeNatPmp &operator=(const FakeNatPmp &) = delete;

    bool Listening() const { return m_socket >= 0; }
    // The mapping requests (opcode 1) so far.
    std::vector<Request> Mappings() const;

private:
    void Run();

    std::uint32_t m_outside = 0; // network order
    const std::uint16_t m_grantedPort;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

} // namespace portmaptest

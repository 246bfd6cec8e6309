/*
 * Plays two home routers over real sockets, so that a port mapper can run its whole conversation
 * on loopback. Each router binds its sockets in the constructor and then serves them from one
 * background thread, which polls in short slices until the destructor sets the stop flag, joins
 * and closes. For UPnP, control passes from the search answer to the description it points to, and
 * from there to the control address, where an action is parsed, recorded and answered. NAT-PMP
 * does the same in a single datagram exchange. Requests are recorded under a mutex before the
 * reply leaves, so a client that has its answer can count on the record being there.
 */
#include "FakeRouters.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>

namespace portmaptest
{

namespace
{

constexpr const char *kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Opens an IPv4 socket on the address and reports the port it really got, which matters when port
// 0 lets the kernel choose. Stream sockets are also put into listening state. On failure the
// result is -1, nothing stays open and boundPort keeps its old value.
int BoundSocket(int type, const std::string &address, std::uint16_t port, std::uint16_t &boundPort)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t size = sizeof at;
    if (::bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&at), &size) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 8) != 0)) {
        ::close(s);
        return -1;
    }
    // getsockname has overwritten the address by now, so this is the kernel's choice and not the
    // port passed in.
    boundPort = ntohs(at.sin_port);
    return s;
}

// The connection service sits two devices below the root, as in a real gateway, so a client has to
// walk the nested lists to find it. Its control path must stay the one Respond matches; the other
// paths named here are answered with 404.
std::string Description()
{
    return "<?xml version=\"1.0\"?>\r\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>"
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
           "<friendlyName>Test gateway</friendlyName>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
           "<serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
           "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
           "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
           "<serviceList><service>"
           "<serviceType>" + std::string(kServiceType) + "</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
           "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
           "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
           "</device></deviceList></device></deviceList></device></root>\r\n";
}

// The body goes in verbatim, without escaping, so callers must pass well-formed XML.
std::string Envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           body + "</s:Body></s:Envelope>\r\n";
}

// The length is counted in bytes from the body itself, so an empty body announces 0. "Connection:
// close" matches Run, which closes after each answer.
std::string HttpAnswer(const std::string &status, const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// ---------------------------------------------------------------------------
// FakeIgd

FakeIgd::FakeIgd(const std::string &address, std::string outside) : m_address(address), m_outside(std::move(outside))
{
    // Both ports are known before the thread starts: SsdpTarget is valid as soon as the
    // constructor returns, and the thread can read the ports without a lock.
    m_ssdp = BoundSocket(SOCK_DGRAM, address, 0, m_ssdpPort);
    m_http = BoundSocket(SOCK_STREAM, address, 0, m_httpPort);
    m_thread = std::thread([this] { Run(); });
}

FakeIgd::~FakeIgd()
{
    m_stop = true;
    // Joined before the sockets are closed, because the thread still polls them; a descriptor
    // closed under it could be reused for something else. An idle thread notices the flag within
    // about 20 ms, one waiting for a slow request later.
    m_thread.join();
    for (int s : {m_ssdp, m_http})
        if (s >= 0)
            ::close(s);
}

std::string FakeIgd::SsdpTarget() const
{
    return m_address + ":" + std::to_string(m_ssdpPort);
}

std::vector<FakeIgd::Call> FakeIgd::Calls() const
{
    // The caller gets a copy, a snapshot that later requests don't change.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeIgd::Count(const std::string &action) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(),
                                          [&](const Call &call) { return call.action == action; }));
}

void FakeIgd::Run()
{
    while (!m_stop) {
        // poll skips negative descriptors, so a socket that failed to open just stays silent while
        // the other is served.
        pollfd watched[2] = {{m_ssdp, POLLIN, 0}, {m_http, POLLIN, 0}};
        if (::poll(watched, 2, 20) <= 0)
            continue;
        if (watched[0].revents & POLLIN) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(m_ssdp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
            const std::string search(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            // rfind with position 0 is a prefix test. A failed receive left an empty string, which
            // fails it, and a search for other device types gets no answer.
            if (search.rfind("M-SEARCH", 0) == 0 && search.find("InternetGatewayDevice") != std::string::npos) {
                // The Location line carries the HTTP port picked at construction; it is the
                // client's only way to the description.
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                    "USN: uuid:0b5e6f4a-test::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nEXT:\r\n"
                    "SERVER: Test/1.0 UPnP/1.1 TestGateway/1.0\r\n"
                    "Location: http://" + m_address + ":" + std::to_string(m_httpPort) + "/rootDesc.xml\r\n\r\n";
                ::sendto(m_ssdp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), size);
            }
        }
        if (watched[1].revents & POLLIN) {
            // Served on this same thread, so searches wait in their socket until the request is
            // finished.
            const int connection = ::accept4(m_http, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                Answer(connection);
                ::close(connection);
            }
        }
    }
}

void FakeIgd::Answer(int connection)
{
    // One request per connection: its head, then as much body as it says.
    std::string request;
    // Unknown until the head is complete; as the largest possible value it keeps the loop reading
    // until then.
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (request.size() < wanted) {
        pollfd p{connection, POLLIN, 0};
        // A peer that stays silent for two seconds is dropped without an answer, so it can't hold
        // the thread forever.
        if (::poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
        const auto headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos && wanted == std::string::npos) {
            std::smatch length;
            static const std::regex kLength("content-length:\\s*(\\d+)", std::regex::icase);
            const std::string head = request.substr(0, headEnd);
            // The total is head, blank line and body: a head ending at 200 with a length of 350
            // gives 200 + 4 + 350 = 554 bytes. Without a length, as in a GET, the request ends
            // with its head.
            wanted = headEnd + 4 + (std::regex_search(head, length, kLength) ? std::stoul(length[1]) : 0);
        }
    }
    // A peer that closed early still gets here with what it sent. MSG_NOSIGNAL below makes a send
    // to a closed connection fail instead of ending the test program with SIGPIPE.
    const std::string answer = Respond(request);
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
}

std::string FakeIgd::Respond(const std::string &request)
{
    if (request.rfind("GET /rootDesc.xml", 0) == 0)
        return HttpAnswer("200 OK", Description());
    // Takes the word after the '#': a header ending in "WANIPConnection:1#AddPortMapping" yields
    // AddPortMapping, with or without quotes.
    static const std::regex kAction("SOAPAction:\\s*\"?[^#\"]*#(\\w+)", std::regex::icase);
    std::smatch action;
    if (request.rfind("POST /ctl/IPConn", 0) != 0 || !std::regex_search(request, action, kAction))
        return HttpAnswer("404 Not Found", "");
    Call call;
    call.action = action[1];
    // The closing tag must repeat the opening name. An empty element matches too and is stored as
    // an empty string.
    static const std::regex kArgument("<(New\\w+)>([^<]*)</\\1>");
    for (auto it = std::sregex_iterator(request.begin(), request.end(), kArgument); it != std::sregex_iterator(); ++it)
        call.args[(*it)[1]] = (*it)[2];
    {
        // Refused mappings are recorded as well, so Count gives attempts, not grants. Requests
        // answered with 404 never get here.
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    const std::string open = "<u:" + call.action + "Response xmlns:u=\"" + kServiceType + "\">";
    const std::string close = "</u:" + call.action + "Response>";
    if (call.action == "GetStatusInfo")
        return HttpAnswer("200 OK", Envelope(open +
                                             "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                             "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                                             "<NewUptime>1000</NewUptime>" +
                                             close));
    if (call.action == "GetExternalIPAddress")
        return HttpAnswer("200 OK",
                          Envelope(open + "<NewExternalIPAddress>" + m_outside + "</NewExternalIPAddress>" + close));
    // A refusal is a SOAP fault inside a 500 answer, with the number in errorCode. Other actions
    // succeed regardless.
    if (call.action == "AddPortMapping" && m_refusal != 0)
        return HttpAnswer("500 Internal Server Error",
                          Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                   "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                                   std::to_string(m_refusal) +
                                   "</errorCode><errorDescription>Refused</errorDescription></UPnPError>"
                                   "</detail></s:Fault>"));
    // No table of mappings is kept: adding, deleting and any unlisted action all get an empty
    // success.
    return HttpAnswer("200 OK", Envelope(open + close));
}

// ---------------------------------------------------------------------------
// FakeNatPmp

FakeNatPmp::FakeNatPmp(const std::string &address, const std::string &outside, std::uint16_t grantedPort)
    : m_grantedPort(grantedPort)
{
    in_addr parsed{};
    ::inet_pton(AF_INET, outside.c_str(), &parsed);
    // Kept in network order, so Run can copy the bytes straight into a reply.
    m_outside = parsed.s_addr;
    std::uint16_t bound = 0;
    m_socket = BoundSocket(SOCK_DGRAM, address, 5351, bound);
    m_thread = std::thread([this] { Run(); });
}

FakeNatPmp::~FakeNatPmp()
{
    m_stop = true;
    m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

std::vector<FakeNatPmp::Request> FakeNatPmp::Mappings() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Request> mappings;
    // Removals are included, since they are mapping requests with lifetime 0.
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(mappings),
                 [](const Request &r) { return r.opcode == 1; });
    return mappings;
}

void FakeNatPmp::Run()
{
    // Without a socket the thread ends at once, and the destructor can still join it.
    while (!m_stop && m_socket >= 0) {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        unsigned char in[64];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_socket, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &size);
        if (n < 2 || in[0] != 0)
            continue;
        Request request;
        request.opcode = in[1];
        unsigned char out[16] = {};
        // A reply's opcode is the request's plus 128, so 1 becomes 129. The result code in bytes 2
        // and 3 stays 0, which means success.
        out[1] = static_cast<unsigned char>(128 + in[1]);
        const std::uint32_t epoch = htonl(1000);
        std::memcpy(out + 4, &epoch, 4);
        std::size_t outSize = 0;
        if (request.opcode == 0 && n == 2) {
            std::memcpy(out + 8, &m_outside, 4);
            outSize = 12;
        } else if (request.opcode == 1 && n == 12) {
            // Ports arrive high byte first: 0xBA 0x55 is 186 * 256 + 85 = 47701.
            request.privatePort = static_cast<std::uint16_t>(in[4] << 8 | in[5]);
            request.publicPort = static_cast<std::uint16_t>(in[6] << 8 | in[7]);
            // The top byte is widened to unsigned before the shift, so a value of 128 or more
            // doesn't run into an int's sign bit.
            request.lifetime = static_cast<std::uint32_t>(in[8]) << 24 | in[9] << 16 | in[10] << 8 | in[11];
            // Lifetime 0 asks for removal and is answered with port 0. Otherwise the fixed port
            // wins over the requested one when it is set.
            const std::uint16_t granted =
                request.lifetime == 0 ? 0 : (m_grantedPort != 0 ? m_grantedPort : request.publicPort);
            std::memcpy(out + 8, in + 4, 2);
            out[10] = static_cast<unsigned char>(granted >> 8);
            out[11] = static_cast<unsigned char>(granted & 0xFF);
            std::memcpy(out + 12, in + 8, 4);
            outSize = 16;
        } else {
            // Other opcodes and wrong lengths are neither answered nor recorded.
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        ::sendto(m_socket, out, outSize, 0, reinterpret_cast<sockaddr *>(&from), size);
    }
}

} // namespace portmaptest

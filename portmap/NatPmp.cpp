// NAT-PMP through libnatpmp: the gateway's outside address, mappings with a
// lifetime, and their removal (a lifetime of 0).

#include "portmap/Router.h"

#define ENABLE_STRNATPMPERR
#include <natpmp.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace portmap
{

namespace
{

class NatPmpRouter final : public Router
{
public:
    NatPmpRouter(const natpmp_t &natpmp, unsigned waitMs) : m_natpmp(natpmp), m_waitMs(waitMs) {}
    ~NatPmpRouter() override { closenatpmp(&m_natpmp); }
    NatPmpRouter(const NatPmpRouter &) = delete;
    NatPmpRouter &operator=(const NatPmpRouter &) = delete;

    Protocol Kind() const override { return Protocol::NatPmp; }

    bool OutsideAddress(std::string &address, std::string &error) override
    {
        return AskOutsideAddress(address, error, {});
    }

    // OutsideAddress, giving up early when `cancelled` says so.
    bool AskOutsideAddress(std::string &address, std::string &error, const Cancelled &cancelled)
    {
        natpmpresp_t response{};
        const int result =
            Ask(sendpublicaddressrequest(&m_natpmp), NATPMP_RESPTYPE_PUBLICADDRESS, response, cancelled);
        if (result < 0) {
            error = ErrorText(result);
            return false;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
        address = text;
        return true;
    }

    Lease Map(std::uint16_t port, unsigned seconds, const std::string &) override
    {
        natpmpresp_t response{};
        const int result = Ask(sendnewportmappingrequest(&m_natpmp, NATPMP_PROTOCOL_UDP, port, port, seconds),
                               NATPMP_RESPTYPE_UDPPORTMAPPING, response);
        Lease lease;
        if (result < 0) {
            lease.error = ErrorText(result);
            return lease;
        }
        // The gateway may forward another outside port, and keep the mapping
        // for a shorter (or longer) time than asked.
        lease.granted = response.pnu.newportmapping.lifetime > 0;
        lease.outsidePort = response.pnu.newportmapping.mappedpublicport;
        lease.seconds = response.pnu.newportmapping.lifetime;
        if (!lease.granted)
            lease.error = "NAT-PMP: the gateway granted no time";
        return lease;
    }

    void Unmap(std::uint16_t port, std::uint16_t) override
    {
        natpmpresp_t response{};
        Ask(sendnewportmappingrequest(&m_natpmp, NATPMP_PROTOCOL_UDP, port, 0, 0), NATPMP_RESPTYPE_UDPPORTMAPPING,
            response);
    }

    // Waits for the answer of type `type` to the request just sent (`sent`
    // is what sending returned): 0, or a libnatpmp error. libnatpmp sends the
    // request again on its own schedule; the wait ends after m_waitMs, or
    // when `cancelled` says so.
    int Ask(int sent, int type, natpmpresp_t &response, const Cancelled &cancelled = {})
    {
        if (sent < 0)
            return sent;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_waitMs);
        for (;;) {
            timeval retry{};
            getnatpmprequesttimeout(&m_natpmp, &retry);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (cancelled && cancelled()))
                return NATPMP_ERR_NOGATEWAYSUPPORT;
            const long retryMs = retry.tv_sec * 1000L + retry.tv_usec / 1000;
            pollfd p{m_natpmp.s, POLLIN, 0};
            const long waitMs = std::min<long>(left.count(), kCancelCheckMs);
            ::poll(&p, 1, static_cast<int>(std::clamp<long>(retryMs, 0, waitMs)));
            const int result = readnatpmpresponseorretry(&m_natpmp, &response);
            if (result == NATPMP_TRYAGAIN)
                continue;
            if (result < 0)
                return result;
            if (response.type == type)
                return 0;
            // A late answer to an earlier request: the one asked for follows.
            KeepWaiting();
        }
    }

private:
    // libnatpmp forgets its request once any answer arrives; marking it
    // pending again has it sent again and waited for.
    void KeepWaiting()
    {
        m_natpmp.has_pending_request = 1;
        m_natpmp.try_number = 0;
    }

    static std::string ErrorText(int code)
    {
        if (code == NATPMP_ERR_NOGATEWAYSUPPORT || code == NATPMP_ERR_RECVFROM)
            return "NAT-PMP: no answer from the gateway";
        const char *text = strnatpmperr(code);
        return std::string("NAT-PMP: ") + (text != nullptr ? text : "error " + std::to_string(code));
    }

    natpmp_t m_natpmp;
    const unsigned m_waitMs;
};

} // namespace

std::unique_ptr<Router> FindNatPmpRouter(const MapperOptions &options, const Cancelled &cancelled)
{
    in_addr gateway{};
    const bool forced = !options.natPmpGateway.empty();
    if (forced && ::inet_pton(AF_INET, options.natPmpGateway.c_str(), &gateway) != 1)
        return nullptr;
    natpmp_t natpmp{};
    if (initnatpmp(&natpmp, forced ? 1 : 0, gateway.s_addr) < 0)
        return nullptr;
    auto router = std::make_unique<NatPmpRouter>(natpmp, options.answerWaitMs);
    std::string address;
    std::string error;
    // A gateway that tells its outside address speaks NAT-PMP.
    if (!router->AskOutsideAddress(address, error, cancelled))
        return nullptr;
    return router;
}

} // namespace portmap

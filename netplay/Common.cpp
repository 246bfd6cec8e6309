#include "netplay/Common.h"

#include "netplay/Address.h"

#include <mutex>
#include <random>

namespace netplay
{

const char kConnectionName[] = "TCP/IP (UDP transport)";

HRESULT EnumTcpIpConnection(LPDPENUMCONNECTIONSCALLBACK callback, void *context)
{
    if (!callback)
        return DPERR_INVALIDPARAMS;
    const DPCOMPOUNDADDRESSELEMENT element{DPAID_ServiceProvider, sizeof(GUID), &DPSPGUID_TCPIP};
    std::vector<unsigned char> block(CompoundAddressSize(&element, 1));
    WriteCompoundAddress(&element, 1, block.data());
    std::string name = kConnectionName;
    const DPNAME dpName{sizeof(DPNAME), 0, name.data(), name.data()};
    callback(&DPSPGUID_TCPIP, block.data(), static_cast<DWORD>(block.size()), &dpName, 0, context);
    return DP_OK;
}

namespace
{
std::uint64_t RandomBits()
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    return engine();
}
} // namespace

GUID NewGuid()
{
    const std::uint64_t a = RandomBits();
    const std::uint64_t b = RandomBits();
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(a);
    g.Data2 = static_cast<std::uint16_t>(a >> 32);
    g.Data3 = static_cast<std::uint16_t>(((a >> 48) & 0x0FFF) | 0x4000); // version 4
    std::memcpy(g.Data4, &b, 8);
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

DPID FirstPlayerId()
{
    return NextPlayerId(static_cast<DPID>(RandomBits() & 0x7FFFFF00u));
}

DPID NextPlayerId(DPID id)
{
    ++id;
    return id == DPID_ALLPLAYERS ? 1 : id;
}

bool RoomForPlayer(const SessionInfo &info, std::size_t players)
{
    return players < kMaxSessionPlayers && (info.maxPlayers == 0 || players < info.maxPlayers);
}

bool AcceptsNewPlayer(const SessionInfo &info, std::size_t players)
{
    if (info.flags & (DPSESSION_JOINDISABLED | DPSESSION_NEWPLAYERSDISABLED))
        return false;
    return RoomForPlayer(info, players);
}

void ReportSessions(const std::vector<FoundSession> &sessions, const GUID &application, DWORD flags,
                    LPDPENUMSESSIONSCALLBACK2 callback, void *context)
{
    DWORD timeout = 0;
    for (const FoundSession &found : sessions) {
        if (application != GUID_NULL && found.session.application != application)
            continue;
        if (!(flags & DPENUMSESSIONS_ALL) && !AcceptsNewPlayer(found.session, found.currentPlayers))
            continue;
        std::string name = found.session.name;
        DPSESSIONDESC2 d{};
        d.dwSize = sizeof(d);
        d.dwFlags = found.session.flags;
        d.guidInstance = found.session.instance;
        d.guidApplication = found.session.application;
        d.dwMaxPlayers = found.session.maxPlayers;
        d.dwCurrentPlayers = found.currentPlayers;
        d.dwReserved1 = found.version;
        d.lpszSessionNameA = name.data();
        if (!callback(&d, &timeout, 0, context))
            return;
    }
    callback(nullptr, &timeout, DPESC_TIMEDOUT, context);
}

HRESULT ReadConnection(const void *connection, DWORD flags, std::string &hostText)
{
    if (flags != 0)
        return DPERR_INVALIDFLAGS;
    const auto address = ParseCompoundAddress(connection);
    if (!address)
        return DPERR_INVALIDPARAMS;
    if (address->serviceProvider != DPSPGUID_TCPIP)
        return DPERR_UNAVAILABLE;
    if (!address->hostText || address->hostText->empty())
        return DPERR_NOCONNECTION;
    hostText = *address->hostText;
    return DP_OK;
}

std::string PlayerNameText(const DPNAME *name)
{
    if (name && name->lpszShortNameA)
        return BoundedText(name->lpszShortNameA, kMaxNameBytes);
    if (name && name->lpszLongNameA)
        return BoundedText(name->lpszLongNameA, kMaxNameBytes);
    return {};
}

void ApplySessionChanges(SessionInfo &info, const SessionInfo &update)
{
    info.flags = update.flags;
    info.maxPlayers = update.maxPlayers;
    info.name = update.name;
}

bool SessionFromDesc(const DPSESSIONDESC2 *desc, SessionInfo &out)
{
    if (!desc || desc->dwSize != sizeof(DPSESSIONDESC2))
        return false;
    out.instance = desc->guidInstance;
    out.application = desc->guidApplication;
    out.flags = desc->dwFlags;
    out.maxPlayers = desc->dwMaxPlayers;
    out.name = BoundedText(desc->lpszSessionNameA, kMaxNameBytes);
    return true;
}

} // namespace netplay

#pragma once

// Pieces of the interface's behaviour that the network service and the
// in-process stand-in share.

#include "netplay/DPlay.h"
#include "netplay/SessionNode.h"

#include <vector>

namespace netplay
{

// The one connection type offered: TCP/IP (carried over UDP).
extern const char kConnectionName[];
HRESULT EnumTcpIpConnection(LPDPENUMCONNECTIONSCALLBACK callback, void *context);

GUID NewGuid();
// A starting point for a host's player ids: random, so that ids of
// different sessions rarely meet; never 0.
DPID FirstPlayerId();
DPID NextPlayerId(DPID id);

// A session as a search reports it.
struct FoundSession {
    SessionInfo session;
    DWORD currentPlayers = 0;
    DWORD version = kServiceProtocolVersion; // the host's protocol version
};

// The most players a session holds, whatever its maximum says: a bound on
// what a host can make a joiner hold.
constexpr std::size_t kMaxSessionPlayers = 256;
// Whether a session of `players` has room for one more.
bool RoomForPlayer(const SessionInfo &info, std::size_t players);
// Whether a host accepts one more player (room, and new players allowed).
bool AcceptsNewPlayer(const SessionInfo &info, std::size_t players);
// Calls `callback` for each of `sessions` that the search asked for (by
// application and DPENUMSESSIONS_ALL), then once with DPESC_TIMEDOUT.
void ReportSessions(const std::vector<FoundSession> &sessions, const GUID &application, DWORD flags,
                    LPDPENUMSESSIONSCALLBACK2 callback, void *context);

// Reads the address block InitializeConnection was given: the TCP/IP
// provider and a non-empty host text, or the failure to report.
HRESULT ReadConnection(const void *connection, DWORD flags, std::string &hostText);

// The name a new player goes by: its short name, else its long one.
std::string PlayerNameText(const DPNAME *name);

// The host's changes to its session: flags, maximum players and name; the
// ids stay.
void ApplySessionChanges(SessionInfo &info, const SessionInfo &update);

// The description a host opens its session with, from the caller's record;
// false when the record is unusable.
bool SessionFromDesc(const DPSESSIONDESC2 *desc, SessionInfo &out);

} // namespace netplay

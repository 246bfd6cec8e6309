#pragma once

// Sessions on the local network: the session-search datagram sent to the
// broadcast address of every local IPv4 interface (or to given addresses),
// and the answers collected for a moment. Joining a session found this way
// still goes through the ordinary search of its address.

#include "netplay/DPlay.h"
#include "netplay/SessionNode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace netplay
{

struct LanTarget {
    std::string address; // dotted IPv4
    std::uint16_t port = 0;
};

struct LanSession {
    std::string address; // where the answer came from
    std::uint16_t port = 0;
    SessionInfo session;
    DWORD currentPlayers = 0;
};

// The broadcast address of every local IPv4 interface that is up and can
// broadcast, each with `port`.
std::vector<LanTarget> LocalBroadcastTargets(std::uint16_t port);

// Asks every target once for sessions of `application` and collects the
// answers that arrive within `waitMs`, one entry per answering address,
// port and session, at most kMaxLanSessions. Never throws; an empty list
// when nothing answers or no socket can be had.
constexpr std::size_t kMaxLanSessions = 64;
std::vector<LanSession> SearchLan(const std::vector<LanTarget> &targets, const GUID &application,
                                  unsigned waitMs);

} // namespace netplay

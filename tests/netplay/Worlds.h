#pragma once

// The two implementations of the session service as a test sees them: the
// network service on loopback and the in-process stand-in. A typed test runs
// the same participants, calls and expectations over both.

#include "Participant.h"
#include "support/Lane.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/FakeDirectPlay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace nptest
{

struct EnetWorld {
    static constexpr int kQuietMs = 200; // long enough for anything in flight to land
    Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions options;

    std::unique_ptr<Participant> NewHost(const std::string &name)
    {
        netplay::ServiceOptions o = options;
        o.bindAddress = lane.bind;
        o.port = lane.port;
        return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
    }
    std::unique_ptr<Participant> NewJoiner(const std::string &name)
    {
        return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(options), name);
    }
    std::string HostInit() const { return lane.bind; }
    std::string HostText() const { return lane.hostText; }
};

struct FakeWorld {
    static constexpr int kQuietMs = 0; // everything lands at once
    netplay::FakeNetwork network;

    std::unique_ptr<Participant> NewHost(const std::string &name)
    {
        network.SetAddressForNew("10.0.0.7");
        auto host = std::make_unique<Participant>(network.Create(), name);
        network.SetAddressForNew("10.0.0.8");
        return host;
    }
    std::unique_ptr<Participant> NewJoiner(const std::string &name)
    {
        network.SetAddressForNew("10.0.0.8");
        return std::make_unique<Participant>(network.Create(), name);
    }
    std::string HostInit() const { return "10.0.0.1"; }
    std::string HostText() const { return "10.0.0.7"; }
};

struct WorldNames {
    template <typename World> static std::string GetName(int)
    {
        return std::is_same_v<World, EnetWorld> ? "Network" : "StandIn";
    }
};

// A host with its player "hana" in a session named "studio"; null when it
// could not open.
template <typename World>
std::unique_ptr<Participant> OpenHost(World &world, DWORD maxPlayers, DWORD flags = 0)
{
    auto host = world.NewHost("hana");
    const HRESULT init = host->Initialize(world.HostInit());
    const HRESULT open = SUCCEEDED(init) ? host->Host("studio", maxPlayers, flags) : init;
    if (FAILED(open)) {
        ADD_FAILURE() << "hosting failed: " << std::hex << open;
        return nullptr;
    }
    return host;
}

} // namespace nptest

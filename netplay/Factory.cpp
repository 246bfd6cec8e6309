/*
 * Creation calls go to the installed factory if there is one, and otherwise build the network
 * service with its default options, or the ordinary lobby, directly.
 */
#include "netplay/Factory.h"

#include "netplay/Address.h"
#include "netplay/EnetDirectPlay.h"

#include <atomic>

namespace netplay
{
namespace
{
std::atomic<IServiceFactory *> g_factory{nullptr};
}

void SetServiceFactory(IServiceFactory *factory)
{
    // The pointer is stored without taking ownership; the swap is atomic, and objects already
    // created are unaffected by it.
    g_factory = factory;
}

HRESULT EnetServiceFactory::CreateDirectPlay(IDirectPlay4A **out)
{
    *out = CreateEnetDirectPlay(m_options);
    return *out ? DP_OK : E_OUTOFMEMORY;
}

HRESULT EnetServiceFactory::CreateLobby(IDirectPlayLobby3A **out)
{
    *out = netplay::CreateLobby();
    return *out ? DP_OK : E_OUTOFMEMORY;
}

} // namespace netplay

HRESULT DirectPlayCreate(IDirectPlay4A **out)
{
    if (!out)
        return DPERR_INVALIDPARAMS;
    // Loaded once into a local, so a concurrent SetServiceFactory(nullptr) cannot turn the pointer
    // null between the test and the call.
    if (auto *factory = netplay::g_factory.load())
        return factory->CreateDirectPlay(out);
    *out = netplay::CreateEnetDirectPlay();
    return *out ? DP_OK : E_OUTOFMEMORY;
}

HRESULT DirectPlayLobbyCreate(IDirectPlayLobby3A **out)
{
    if (!out)
        return DPERR_INVALIDPARAMS;
    if (auto *factory = netplay::g_factory.load())
        return factory->CreateLobby(out);
    *out = netplay::CreateLobby();
    return *out ? DP_OK : E_OUTOFMEMORY;
}

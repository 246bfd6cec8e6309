#pragma once

// Where the session engine gets its service objects. By default these are
// the network service with its default options; tests install a factory of
// their own (for example the in-process stand-in).

#include "netplay/DPlay.h"

namespace netplay
{

class IServiceFactory
{
public:
    virtual HRESULT CreateDirectPlay(IDirectPlay4A **out) = 0;
    virtual HRESULT CreateLobby(IDirectPlayLobby3A **out) = 0;

protected:
    virtual ~IServiceFactory() = default;
};

// Installs `factory` (null restores the network service). The caller keeps
// it alive while installed.
void SetServiceFactory(IServiceFactory *factory);

} // namespace netplay

// Create a service object or a lobby through the installed factory.
HRESULT DirectPlayCreate(IDirectPlay4A **out);
HRESULT DirectPlayLobbyCreate(IDirectPlayLobby3A **out);

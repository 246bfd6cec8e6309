#pragma once

// A host's say over who may come into its session, beside the session's
// password (which travels in the description given to Open and
// SetSessionDesc, lpszPasswordA): participants it sends away for good.
//
// Every service object offers it; HostAdmissionOf finds it.

#include "netplay/DPlay.h"

#include <cstddef>

namespace netplay
{

class IHostAdmission
{
public:
    // Bars the address of the participant who owns player `id` until the
    // session ends: every later join from that address is refused at once
    // (DPERR_ACCESSDENIED). The participant itself is cut off shortly after,
    // whether or not it leaves on its own (what was sent to it before still
    // reaches it). Participants behind the same router share the address
    // and are kept out alike. DPERR_INVALIDPLAYER for an id that is not
    // another participant's player, DPERR_ACCESSDENIED when not hosting.
    virtual HRESULT BarPlayer(DPID id) = 0;
    // Lets every address in again.
    virtual HRESULT LiftBars() = 0;
    // How many addresses are barred now.
    virtual std::size_t BarCount() = 0;
    // Whether the session has had more wrong passwords in the last minute
    // than it allows, whatever addresses they came from: every password
    // try is slowed now (false when not hosting).
    virtual bool PasswordsSlowed() = 0;

protected:
    virtual ~IHostAdmission() = default;
};

// The admission of `service`; null for null or for a foreign object.
IHostAdmission *HostAdmissionOf(IDirectPlay4A *service);

} // namespace netplay

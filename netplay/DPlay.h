#pragma once

// The session service's programming interface: sessions, players, guaranteed
// and non-guaranteed delivery, chat and system messages, in the shape the
// session engine calls. Two implementations stand behind it: the network
// service over ENet (EnetDirectPlay.h) and an in-process stand-in for unit
// tests (FakeDirectPlay.h).
//
// Records that hold pointers (DPSESSIONDESC2, DPNAME, DPCHAT) are larger on
// a 64-bit system than their 32-bit originals; callers set dwSize to
// sizeof(the record).

#include "platform/WinTypes.h"

#include <cstdint>
#include <cstring>

namespace vplatform
{
class Event;
}

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
inline bool operator==(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID &a, const GUID &b)
{
    return !(a == b);
}
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// ---- Result codes ---------------------------------------------------------

constexpr HRESULT MakeDpResult(unsigned code)
{
    return static_cast<HRESULT>(0x88770000u | code);
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}

constexpr HRESULT DP_OK = 0;
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DPERR_GENERIC = E_FAIL;
constexpr HRESULT DPERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DPERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DPERR_ALREADYINITIALIZED = MakeDpResult(5);
constexpr HRESULT DPERR_ACCESSDENIED = MakeDpResult(10);
constexpr HRESULT DPERR_BUFFERTOOSMALL = MakeDpResult(30); // 0x8877001E
constexpr HRESULT DPERR_CANTADDPLAYER = MakeDpResult(40);
constexpr HRESULT DPERR_CANTCREATESESSION = MakeDpResult(70);
constexpr HRESULT DPERR_INVALIDFLAGS = MakeDpResult(120);
constexpr HRESULT DPERR_INVALIDOBJECT = MakeDpResult(130); // 0x88770082
constexpr HRESULT DPERR_INVALIDPLAYER = MakeDpResult(150);
constexpr HRESULT DPERR_NOCONNECTION = MakeDpResult(170);
constexpr HRESULT DPERR_NOMESSAGES = MakeDpResult(190);
constexpr HRESULT DPERR_NOSESSIONS = MakeDpResult(220);
constexpr HRESULT DPERR_SENDTOOBIG = MakeDpResult(230);
constexpr HRESULT DPERR_TIMEOUT = MakeDpResult(240);
constexpr HRESULT DPERR_UNAVAILABLE = MakeDpResult(250);
constexpr HRESULT DPERR_BUSY = MakeDpResult(270);
constexpr HRESULT DPERR_USERCANCEL = MakeDpResult(280); // 0x88770118
constexpr HRESULT DPERR_SESSIONLOST = MakeDpResult(310);
constexpr HRESULT DPERR_UNINITIALIZED = MakeDpResult(320);
constexpr HRESULT DPERR_NONEWPLAYERS = MakeDpResult(330);
constexpr HRESULT DPERR_CONNECTING = MakeDpResult(350);
// This service's own: the session found speaks another version of the
// service's protocol; a search reports the host's in dwReserved1.
constexpr HRESULT DPERR_OTHERVERSION = MakeDpResult(1010);
constexpr DWORD kServiceProtocolVersion = 4;
// This service's own: the session's password was not the one given (or
// none was given for a session that needs one).
constexpr HRESULT DPERR_INVALIDPASSWORD = MakeDpResult(1020);
// This service's own: too many wrong passwords came from this address in a
// row; the host takes no more from it for a while.
constexpr HRESULT DPERR_TRYLATER = MakeDpResult(1030);
// (A join from an address the host has sent away is refused with
// DPERR_ACCESSDENIED.)

// ---- Flags and ids --------------------------------------------------------

constexpr DPID DPID_SYSMSG = 0;
constexpr DPID DPID_ALLPLAYERS = 0;

constexpr DWORD DPOPEN_JOIN = 0x1;
constexpr DWORD DPOPEN_CREATE = 0x2;

constexpr DWORD DPSEND_GUARANTEED = 0x1;
// This service's own: the message joins the host's one order of the session.
// The host gives every ordered message a place as it takes it in, its own
// players' included, and every participant receives them all, in that order,
// with none lost. The sender does not get its message back: its players get
// a DPSYS_ORDERED message at the place its messages took. Implies
// DPSEND_GUARANTEED; only to DPID_ALLPLAYERS.
constexpr DWORD DPSEND_ORDERED = 0x10000;

constexpr DWORD DPRECEIVE_ALL = 0x1;
constexpr DWORD DPRECEIVE_TOPLAYER = 0x2;
constexpr DWORD DPRECEIVE_FROMPLAYER = 0x4;
constexpr DWORD DPRECEIVE_PEEK = 0x8;

constexpr DWORD DPENUMSESSIONS_AVAILABLE = 0x1;
constexpr DWORD DPENUMSESSIONS_ALL = 0x2;
constexpr DWORD DPENUMSESSIONS_ASYNC = 0x10;
constexpr DWORD DPENUMSESSIONS_STOPASYNC = 0x20;
constexpr DWORD DPENUMSESSIONS_RETURNSTATUS = 0x80;

constexpr DWORD DPESC_TIMEDOUT = 0x1; // enumeration callback: no more sessions for now

constexpr DWORD DPSESSION_NEWPLAYERSDISABLED = 0x1;
constexpr DWORD DPSESSION_JOINDISABLED = 0x20;
constexpr DWORD DPSESSION_KEEPALIVE = 0x40;
// Joining needs the session's password (lpszPasswordA of the description
// given to Open). The service sets this flag itself from the host's
// password; a search reports it.
constexpr DWORD DPSESSION_PASSWORDREQUIRED = 0x400;
constexpr DWORD DPSESSION_DIRECTPLAYPROTOCOL = 0x2000;

constexpr DWORD DPPLAYERTYPE_PLAYER = 0x1;
constexpr DWORD DPPLAYER_LOCAL = 0x8;
// The player was created on the session's host: orders only the host may
// give are accepted from players carrying this flag.
constexpr DWORD DPPLAYER_SESSIONHOST = 0x100;

// System message types (first 32-bit word of a message from DPID_SYSMSG).
constexpr DWORD DPSYS_CREATEPLAYERORGROUP = 0x0003;
constexpr DWORD DPSYS_DESTROYPLAYERORGROUP = 0x0005;
constexpr DWORD DPSYS_SESSIONLOST = 0x0031;
constexpr DWORD DPSYS_STARTSESSION = 0x0108;
constexpr DWORD DPSYS_CHAT = 0x0109;
// This service's own: `dwCount` more of this participant's ordered messages
// took their places in the order here (see DPSEND_ORDERED).
constexpr DWORD DPSYS_ORDERED = 0x0200;
// This service's own: what the host has for this participant takes about
// `dwMs` to come through its link (0: it has caught up again). Sent while
// it is behind, about once a second.
constexpr DWORD DPSYS_BEHIND = 0x0201;

// The largest message Send accepts.
constexpr DWORD kMaxSendSize = 64 * 1024;

// ---- Provider and address element GUIDs -----------------------------------

constexpr GUID DPSPGUID_TCPIP = {
    0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
constexpr GUID DPSPGUID_IPX = {0x685BC400, 0x9D2C, 0x11CF, {0xA9, 0xCD, 0x00, 0xAA, 0x00, 0x68, 0x86, 0xE3}};
constexpr GUID DPAID_ServiceProvider = {
    0x07D916C0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
constexpr GUID DPAID_INet = {0xC4A54DA0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// ---- Records --------------------------------------------------------------

struct DPNAME {
    DWORD dwSize;
    DWORD dwFlags;
    char *lpszShortNameA;
    char *lpszLongNameA;
};

struct DPSESSIONDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    GUID guidInstance;
    GUID guidApplication;
    DWORD dwMaxPlayers; // 0: no limit
    DWORD dwCurrentPlayers;
    char *lpszSessionNameA;
    char *lpszPasswordA;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwUser1;
    DWORD dwUser2;
    DWORD dwUser3;
    DWORD dwUser4;
};

struct DPCHAT {
    DWORD dwSize;
    DWORD dwFlags;
    char *lpszMessageA;
};

struct DPCOMPOUNDADDRESSELEMENT {
    GUID guidDataType;
    DWORD dwDataSize;
    const void *lpData;
};

struct DPMSG_GENERIC {
    DWORD dwType;
};

struct DPMSG_CREATEPLAYERORGROUP {
    DWORD dwType;
    DWORD dwPlayerType;
    DPID dpId;
    DWORD dwCurrentPlayers;
    void *lpData;
    DWORD dwDataSize;
    DPNAME dpnName;
    DPID dpIdParent;
    DWORD dwFlags;
};

struct DPMSG_DESTROYPLAYERORGROUP {
    DWORD dwType;
    DWORD dwPlayerType;
    DPID dpId;
    void *lpLocalData;
    DWORD dwLocalDataSize;
    void *lpRemoteData;
    DWORD dwRemoteDataSize;
    DPNAME dpnName;
    DPID dpIdParent;
    DWORD dwFlags;
};

// This service's own: why the session was lost (DPMSG_SESSIONLOST::dwReason).
// Ended: the host closed it or sent this participant away. Connection: the
// connection to the host went silent or broke, while the host may still be
// there. Broken: the host broke the protocol (it sent more than this
// participant may hold, or what no host sends), and this participant left it.
constexpr DWORD DPLOST_ENDED = 0;
constexpr DWORD DPLOST_CONNECTION = 1;
constexpr DWORD DPLOST_BROKEN = 2;

struct DPMSG_SESSIONLOST {
    DWORD dwType;
    DWORD dwReason; // DPLOST_*
};

// This service's own: handed to CreatePlayer as its data (dwDataSize =
// sizeof), it names the player this participant had before its connection
// to the host was lost. The host gives its place to nobody else, removes it
// if its old connection still stands, and says how many of its ordered
// messages it placed before the loss: CreatePlayer writes that count into
// dwPlacedUnheard (0 when the host does not know the player). The secret is
// the participant's own and proves the claim; send the same one on every
// join.
struct DPPLAYERCLAIM {
    DWORD dwSize;
    std::uint64_t qwSecret;
    DPID idPrevious;       // 0 on a first join
    DWORD dwPlacedHeard;   // ordered messages of idPrevious it heard placed (DPSYS_ORDERED)
    DWORD dwUnplaced;      // ordered messages of idPrevious it sent and did not hear placed
    DWORD dwPlacedUnheard; // out: how many of those the host placed; the rest never reached it
};

struct DPMSG_ORDERED {
    DWORD dwType;
    DWORD dwCount;
};

struct DPMSG_BEHIND {
    DWORD dwType;
    DWORD dwMs;
};

struct DPMSG_CHAT {
    DWORD dwType;
    DWORD dwFlags;
    DPID idFromPlayer;
    DPID idToPlayer; // 0 when the line went to every player
    DPID idToGroup;
    DPCHAT *lpChat;
};

// ---- Callbacks ------------------------------------------------------------

using LPDPENUMCONNECTIONSCALLBACK = BOOL (*)(const GUID *lpguidSP, void *lpConnection, DWORD dwConnectionSize,
                                             const DPNAME *lpName, DWORD dwFlags, void *lpContext);
using LPDPENUMSESSIONSCALLBACK2 = BOOL (*)(const DPSESSIONDESC2 *lpThisSD, DWORD *lpdwTimeOut, DWORD dwFlags,
                                           void *lpContext);
using LPDPENUMPLAYERSCALLBACK2 = BOOL (*)(DPID dpId, DWORD dwPlayerType, const DPNAME *lpName, DWORD dwFlags,
                                          void *lpContext);

// ---- Interfaces -----------------------------------------------------------

// Reference counted like the platform objects they stand for: the creator
// holds one reference and Release drops it; the last Release closes any
// open session and frees the object.
class IDirectPlay4A
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    virtual HRESULT Close() = 0;
    virtual HRESULT CreatePlayer(DPID *lpidPlayer, DPNAME *lpPlayerName, vplatform::Event *hEvent,
                                 void *lpData, DWORD dwDataSize, DWORD dwFlags) = 0;
    virtual HRESULT DestroyPlayer(DPID idPlayer) = 0;
    virtual HRESULT EnumConnections(const GUID *lpguidApplication, LPDPENUMCONNECTIONSCALLBACK lpEnumCallback,
                                    void *lpContext, DWORD dwFlags) = 0;
    virtual HRESULT EnumPlayers(GUID *lpguidInstance, LPDPENUMPLAYERSCALLBACK2 lpEnumPlayersCallback2,
                                void *lpContext, DWORD dwFlags) = 0;
    virtual HRESULT EnumSessions(DPSESSIONDESC2 *lpsd, DWORD dwTimeout,
                                 LPDPENUMSESSIONSCALLBACK2 lpEnumSessionsCallback2, void *lpContext,
                                 DWORD dwFlags) = 0;
    virtual HRESULT GetPlayerFlags(DPID idPlayer, DWORD *lpdwFlags) = 0;
    virtual HRESULT GetSessionDesc(void *lpData, DWORD *lpdwDataSize) = 0;
    virtual HRESULT InitializeConnection(void *lpConnection, DWORD dwFlags) = 0;
    virtual HRESULT Open(DPSESSIONDESC2 *lpsd, DWORD dwFlags) = 0;
    virtual HRESULT Receive(DPID *lpidFrom, DPID *lpidTo, DWORD dwFlags, void *lpData,
                            DWORD *lpdwDataSize) = 0;
    virtual HRESULT Send(DPID idFrom, DPID idTo, DWORD dwFlags, void *lpData, DWORD dwDataSize) = 0;
    virtual HRESULT SendChatMessage(DPID idFrom, DPID idTo, DWORD dwFlags, DPCHAT *lpChatMessage) = 0;
    virtual HRESULT SetSessionDesc(DPSESSIONDESC2 *lpSessDesc, DWORD dwFlags) = 0;

protected:
    virtual ~IDirectPlay4A() = default;
};

class IDirectPlayLobby3A
{
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Builds an address block from `dwElementCount` elements. With a null or
    // too small buffer it answers DPERR_BUFFERTOOSMALL and the size needed.
    virtual HRESULT CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT *lpElements, DWORD dwElementCount,
                                          void *lpAddress, DWORD *lpdwAddressSize) = 0;

protected:
    virtual ~IDirectPlayLobby3A() = default;
};

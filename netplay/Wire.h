#pragma once

// The service's own datagrams and packets: the session-search request and
// reply that the host answers on its own port, and the packets that joiners
// and the host exchange over their ENet connection. All little-endian; every
// reader checks lengths and refuses anything short, long or unknown.

#include "netplay/DPlay.h"
#include "netplay/SessionNode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netplay::wire
{

// Version 2: canvas messages in the host's one order (Ordered packets).
// Version 3: a player's claim to the one its participant had before its
// connection was lost (CreatePlayer, CreatePlayerReply). Version 4: every
// packet after the join request and the host's key share is sealed (Seal.h),
// and a claim is proved for its connection only. Both
// sides of a search read each other's datagrams whatever their versions, so
// a participant finds a session of another version and can say why it
// cannot join it; a join is refused unless the versions are equal.
constexpr std::uint16_t kProtocolVersion = static_cast<std::uint16_t>(kServiceProtocolVersion);

// ---- Session search (raw datagrams on the host's port) --------------------

// A reply is never larger than the request that asked for it, so the port
// cannot be used to amplify traffic toward a forged sender.
constexpr std::size_t kEnumRequestSize = 128;
constexpr std::size_t kEnumReplySize = 124;
static_assert(kEnumReplySize <= kEnumRequestSize);
constexpr std::size_t kEnumNameBytes = 63;

struct EnumRequest {
    std::uint32_t nonce = 0;
    GUID application = GUID_NULL;
    std::uint16_t version = kProtocolVersion; // the asker's
};
struct EnumReply {
    std::uint32_t nonce = 0;
    SessionInfo session;
    DWORD currentPlayers = 0;
    std::uint16_t version = kProtocolVersion; // the host's
};

std::string EncodeEnumRequest(const EnumRequest &r);
std::string EncodeEnumReply(const EnumReply &r);
// True when the datagram starts like one of ours (a search, its answer or a
// refused connect, whatever else is in it): such datagrams are never handed
// on to ENet.
bool LooksLikeServiceDatagram(const void *data, std::size_t size);
std::optional<EnumRequest> DecodeEnumRequest(const void *data, std::size_t size);
std::optional<EnumReply> DecodeEnumReply(const void *data, std::size_t size);

// ---- A connect the host has no room for (raw datagram on the host's port) --

// ENet drops a connect unanswered when every connection of the host, or
// every one that one address may hold, is taken; the joiner would wait for
// its time-out. The host answers it with this instead. It repeats the four
// bytes of the connect's own id (ENet's connectID, as sent), so that only the
// joiner that asked believes it, and it is smaller than the connect.
constexpr std::size_t kConnectRefusalSize = 16;
struct ConnectRefusal {
    std::array<std::uint8_t, 4> connectId{};
    std::uint16_t version = kProtocolVersion; // the host's
};
std::string EncodeConnectRefusal(const ConnectRefusal &r);
std::optional<ConnectRefusal> DecodeConnectRefusal(const void *data, std::size_t size);

// ---- Session packets over the ENet connection -----------------------------
// Their fields and their one writer and reader each: Packets.h.

enum class Kind : std::uint8_t {
    JoinRequest = 1,   // joiner: version, instance, application, key exchange mode, sid, share (unsealed)
    JoinAccept,        // host: session description (players were sent just before)
    JoinRefuse,        // host: result code
    PlayerAdded,       // host: id, flags, announce, name
    PlayerRemoved,     // host: id
    CreatePlayer,      // joiner: tag, name, secret, previous player, claim proof
    CreatePlayerReply, // host: tag, result, id, previous player's placed count
    DestroyPlayer,     // joiner: id
    Data,              // guaranteed, from, to, body
    Chat,              // from, to, text
    SessionDesc,       // host: session description
    Ordered,           // either way: from, body (the rest of the packet); one place in the host's order
    OrderedPlaced,     // host: count of the receiver's own ordered messages that took their places here
    KeyShare,          // host: its share of the key exchange (unsealed)
    JoinConfirm,       // joiner: the confirmation that it holds the same keys
    Behind,            // host: how long what waits for the receiver takes through its link
};

class Writer
{
public:
    explicit Writer(Kind kind) { U8(static_cast<std::uint8_t>(kind)); }
    Writer &U8(std::uint8_t v);
    Writer &U16(std::uint16_t v);
    Writer &U32(std::uint32_t v);
    Writer &Guid(const GUID &g);
    Writer &Text(std::string_view s); // 16-bit length, then bytes
    Writer &Bytes(const void *data, std::size_t size);
    Writer &Session(const SessionInfo &info);
    const std::string &Data() const { return m_data; }

private:
    std::string m_data;
};

class Reader
{
public:
    Reader(const void *data, std::size_t size) : m_p(static_cast<const unsigned char *>(data)), m_left(size)
    {
    }
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    GUID Guid();
    std::string Text(std::size_t maxBytes);
    SessionInfo Session();
    // The next `n` bytes, in place.
    std::string_view Bytes(std::size_t n);
    // The unread rest.
    std::string_view Rest();
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_left == 0; }

private:
    bool Take(void *out, std::size_t n);
    const unsigned char *m_p;
    std::size_t m_left;
    bool m_ok = true;
};

} // namespace netplay::wire

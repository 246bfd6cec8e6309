#pragma once

// The packets a joiner and its host exchange over their ENet connection, one
// struct per kind, each with its one writer (Encode) and its one reader
// (Decode). A reader refuses a packet of another kind, one cut short, one
// with bytes left over and one whose fields are out of range.
//
// Layout: the kind byte, then the fields in the order declared, little-endian;
// texts as a 16-bit length and the bytes.

#include "netplay/KeyExchange.h"
#include "netplay/Wire.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netplay::wire
{

// The only packet a joiner sends unsealed: it opens the key exchange
// (KeyExchange.h) with its share; `mode` says whether it knows a password.
struct JoinRequest {
    static constexpr Kind kKind = Kind::JoinRequest;
    std::uint16_t version = kProtocolVersion;
    GUID instance = GUID_NULL;
    GUID application = GUID_NULL;
    kx::Mode mode = kx::Mode::Open;
    kx::Sid sid{};
    kx::Share share{};
};

// The players already in the session were sent just before.
struct JoinAccept {
    static constexpr Kind kKind = Kind::JoinAccept;
    SessionInfo session;
};

// The host's share, unsealed; everything after it is sealed. The joiner
// answers with its confirmation, sealed: only a joiner with the same keys
// (the right password) can send it, and only then is it accepted or refused.
struct KeyShare {
    static constexpr Kind kKind = Kind::KeyShare;
    kx::Share share{};
};

struct JoinConfirm {
    static constexpr Kind kKind = Kind::JoinConfirm;
    kx::Confirm confirm{};
};

struct JoinRefuse {
    static constexpr Kind kKind = Kind::JoinRefuse;
    HRESULT result = DPERR_GENERIC;
};

// `announce`: the joiner's local players hear of it (a player created after
// the join) rather than find it there (one the joiner met on joining).
struct PlayerAdded {
    static constexpr Kind kKind = Kind::PlayerAdded;
    DPID id = 0;
    DWORD flags = 0; // DPPLAYER_SESSIONHOST or nothing
    bool announce = false;
    std::string name; // at most kMaxNameBytes
};

struct PlayerRemoved {
    static constexpr Kind kKind = Kind::PlayerRemoved;
    DPID id = 0;
};

// `tag` pairs the host's reply with the request. `secret` is the joiner's
// own (the same in every join); `proof` shows it knows the secret of
// `previous`, the player it had before its connection was lost (0: none),
// for this connection only (ClaimProof).
struct CreatePlayer {
    static constexpr Kind kKind = Kind::CreatePlayer;
    std::uint32_t tag = 0;
    std::string name; // at most kMaxNameBytes
    std::uint64_t secret = 0;
    DPID previous = 0;
    kx::Confirm proof{};
};

// `placed`: how many ordered messages of the claimed previous player the
// host placed in all (0 when there was no claim it could honour). `name`:
// the one the player goes by (UniqueName.h).
struct CreatePlayerReply {
    static constexpr Kind kKind = Kind::CreatePlayerReply;
    std::uint32_t tag = 0;
    HRESULT result = DP_OK;
    DPID id = 0;
    std::uint32_t placed = 0;
    std::string name; // at most kMaxNameBytes
};

struct DestroyPlayer {
    static constexpr Kind kKind = Kind::DestroyPlayer;
    DPID id = 0;
};

// A player's message. Whether it is guaranteed travels with it: ENet may
// carry a non-guaranteed packet reliably (when it fragments or its sequence
// wraps), and its flag on arrival says nothing about the sender's wish.
struct Data {
    static constexpr Kind kKind = Kind::Data;
    bool guaranteed = false;
    DPID from = 0;
    DPID to = 0;
    std::string_view body; // 1..kMaxSendSize bytes; points into the packet read
};

struct Chat {
    static constexpr Kind kKind = Kind::Chat;
    DPID from = 0;
    DPID to = 0;
    std::string text; // at most kMaxChatBytes
};

struct SessionDesc {
    static constexpr Kind kKind = Kind::SessionDesc;
    SessionInfo session;
};

// Messages in the host's one order, always to every player and always
// guaranteed: from a joiner to its host (those of one player that waited
// together), and from the host to every other joiner, each taking the next
// places in the order as they stand. Layout: from, count (1..255), then per
// message its length less one (u16) and its bytes.
struct Ordered {
    static constexpr Kind kKind = Kind::Ordered;
    DPID from = 0;
    std::vector<std::string_view> bodies; // 1..kMaxSendSize bytes each; point into the packet read
};
constexpr std::size_t kMaxOrderedPerPacket = 255;
// The bytes an Ordered packet takes for its header and for each message.
constexpr std::size_t kOrderedHeaderBytes = 6;
constexpr std::size_t kOrderedEntryBytes = 2;

// `count` of the receiving joiner's own ordered messages took their places
// at this point of the host's order (1..kMaxPlacedCount).
struct OrderedPlaced {
    static constexpr Kind kKind = Kind::OrderedPlaced;
    std::uint32_t count = 0;
};
constexpr std::uint32_t kMaxPlacedCount = 1u << 24;

// What the host has waiting for the receiving joiner takes `ms` to come
// through its link; 0 once it has caught up.
struct Behind {
    static constexpr Kind kKind = Kind::Behind;
    std::uint32_t ms = 0;
};
constexpr std::uint32_t kMaxBehindMs = 24u * 3600u * 1000u;

std::string Encode(const JoinRequest &p);
std::string Encode(const JoinAccept &p);
std::string Encode(const JoinRefuse &p);
std::string Encode(const PlayerAdded &p);
std::string Encode(const PlayerRemoved &p);
std::string Encode(const CreatePlayer &p);
std::string Encode(const CreatePlayerReply &p);
std::string Encode(const DestroyPlayer &p);
std::string Encode(const Data &p);
std::string Encode(const Chat &p);
std::string Encode(const SessionDesc &p);
std::string Encode(const Ordered &p);
std::string Encode(const OrderedPlaced &p);
std::string Encode(const KeyShare &p);
std::string Encode(const JoinConfirm &p);
std::string Encode(const Behind &p);

bool DecodeInto(Reader &r, JoinRequest &p);
bool DecodeInto(Reader &r, JoinAccept &p);
bool DecodeInto(Reader &r, JoinRefuse &p);
bool DecodeInto(Reader &r, PlayerAdded &p);
bool DecodeInto(Reader &r, PlayerRemoved &p);
bool DecodeInto(Reader &r, CreatePlayer &p);
bool DecodeInto(Reader &r, CreatePlayerReply &p);
bool DecodeInto(Reader &r, DestroyPlayer &p);
bool DecodeInto(Reader &r, Data &p);
bool DecodeInto(Reader &r, Chat &p);
bool DecodeInto(Reader &r, SessionDesc &p);
bool DecodeInto(Reader &r, Ordered &p);
bool DecodeInto(Reader &r, OrderedPlaced &p);
bool DecodeInto(Reader &r, KeyShare &p);
bool DecodeInto(Reader &r, JoinConfirm &p);
bool DecodeInto(Reader &r, Behind &p);

// The kind a packet claims (its first byte); nothing for an empty packet.
std::optional<Kind> KindOf(const void *data, std::size_t size);

// Reads a whole packet of kind Packet::kKind.
template <typename Packet> std::optional<Packet> Decode(const void *data, std::size_t size)
{
    Reader r(data, size);
    if (r.U8() != static_cast<std::uint8_t>(Packet::kKind))
        return std::nullopt;
    Packet p;
    if (!DecodeInto(r, p) || !r.AtEnd())
        return std::nullopt;
    return p;
}

} // namespace netplay::wire

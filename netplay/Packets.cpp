/*
 * Turns each packet struct into bytes and back. An Encode opens a Writer with the kind byte and
 * chains the fields; the matching DecodeInto takes them from the Reader in the same order, so the
 * two must change together. Decode has read the kind byte before DecodeInto runs and checks for
 * leftover bytes after it. Most readers take all their fields first and ask r.Ok() once at the
 * end, so after a false the struct may be half filled and must be dropped.
 */
#include "netplay/Packets.h"

#include <algorithm>

namespace netplay::wire
{

namespace
{
// Fixed-size fields travel without a length: N comes from the array's type, so both sides must be
// built with the same size. A packet cut short leaves `out` untouched.
template <std::size_t N> bool ReadArray(Reader &r, std::array<std::uint8_t, N> &out)
{
    const std::string_view bytes = r.Bytes(N);
    if (!r.Ok())
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}
} // namespace

std::string Encode(const JoinRequest &p)
{
    return Writer(p.kKind)
        .U16(p.version)
        .Guid(p.instance)
        .Guid(p.application)
        .U8(static_cast<std::uint8_t>(p.mode))
        .Bytes(p.sid.data(), p.sid.size())
        .Bytes(p.share.data(), p.share.size())
        .Data();
}
bool DecodeInto(Reader &r, JoinRequest &p)
{
    p.version = r.U16();
    p.instance = r.Guid();
    p.application = r.Guid();
    // The raw byte is kept beside the enum so that the check below compares what arrived; a value
    // that is neither Open nor Password refuses the packet.
    const std::uint8_t mode = r.U8();
    p.mode = static_cast<kx::Mode>(mode);
    return ReadArray(r, p.sid) && ReadArray(r, p.share) &&
           (mode == static_cast<std::uint8_t>(kx::Mode::Open) ||
            mode == static_cast<std::uint8_t>(kx::Mode::Password));
}

std::string Encode(const JoinAccept &p)
{
    return Writer(p.kKind).Session(p.session).Data();
}
bool DecodeInto(Reader &r, JoinAccept &p)
{
    p.session = r.Session();
    return r.Ok();
}

std::string Encode(const JoinRefuse &p)
{
    // The signed result travels as its bit pattern: 0x80004005 is written as that unsigned value,
    // and the reader's cast makes it the same negative HRESULT again.
    return Writer(p.kKind).U32(static_cast<std::uint32_t>(p.result)).Data();
}
bool DecodeInto(Reader &r, JoinRefuse &p)
{
    p.result = static_cast<HRESULT>(r.U32());
    return r.Ok();
}

std::string Encode(const PlayerAdded &p)
{
    // The reader refuses a packet with any flag but the host's, so the others are masked off here;
    // left in, they would cost the receiver the whole packet.
    return Writer(p.kKind)
        .U32(p.id)
        .U32(p.flags & DPPLAYER_SESSIONHOST)
        .U8(p.announce ? 1 : 0)
        .Text(p.name)
        .Data();
}
bool DecodeInto(Reader &r, PlayerAdded &p)
{
    p.id = r.U32();
    p.flags = r.U32();
    // Kept as a number until the check below, which refuses 2 to 255 instead of taking them for
    // true.
    const std::uint8_t announce = r.U8();
    p.name = r.Text(kMaxNameBytes);
    p.announce = announce != 0;
    return r.Ok() && p.id != DPID_ALLPLAYERS && (p.flags & ~DPPLAYER_SESSIONHOST) == 0 && announce <= 1;
}

std::string Encode(const PlayerRemoved &p)
{
    return Writer(p.kKind).U32(p.id).Data();
}
bool DecodeInto(Reader &r, PlayerRemoved &p)
{
    p.id = r.U32();
    return r.Ok();
}

std::string Encode(const CreatePlayer &p)
{
    return Writer(p.kKind)
        .U32(p.tag)
        .Text(p.name)
        .U32(static_cast<std::uint32_t>(p.secret))
        .U32(static_cast<std::uint32_t>(p.secret >> 32))
        .U32(p.previous)
        .Bytes(p.proof.data(), p.proof.size())
        .Data();
}
bool DecodeInto(Reader &r, CreatePlayer &p)
{
    p.tag = r.U32();
    p.name = r.Text(kMaxNameBytes);
    p.secret = r.U32();
    // The low half came first. The high half is widened before the shift, as shifting a 32-bit
    // value by 32 is undefined.
    p.secret |= static_cast<std::uint64_t>(r.U32()) << 32;
    p.previous = r.U32();
    return ReadArray(r, p.proof);
}

std::string Encode(const CreatePlayerReply &p)
{
    return Writer(p.kKind)
        .U32(p.tag)
        .U32(static_cast<std::uint32_t>(p.result))
        .U32(p.id)
        .U32(p.placed)
        .Text(p.name)
        .Data();
}
bool DecodeInto(Reader &r, CreatePlayerReply &p)
{
    p.tag = r.U32();
    p.result = static_cast<HRESULT>(r.U32());
    p.id = r.U32();
    p.placed = r.U32();
    p.name = r.Text(kMaxNameBytes);
    return r.Ok();
}

std::string Encode(const DestroyPlayer &p)
{
    return Writer(p.kKind).U32(p.id).Data();
}
bool DecodeInto(Reader &r, DestroyPlayer &p)
{
    p.id = r.U32();
    return r.Ok();
}

std::string Encode(const Data &p)
{
    return Writer(p.kKind)
        .U8(p.guaranteed ? 1 : 0)
        .U32(p.from)
        .U32(p.to)
        .U32(static_cast<std::uint32_t>(p.body.size()))
        .Bytes(p.body.data(), p.body.size())
        .Data();
}
bool DecodeInto(Reader &r, Data &p)
{
    const std::uint8_t flags = r.U8();
    p.guaranteed = flags == 1;
    p.from = r.U32();
    p.to = r.U32();
    const std::uint32_t size = r.U32();
    // The size is the sender's word, so it is checked before it is used to read. An empty body is
    // refused here just as SessionFront::Send refuses to send one.
    if (!r.Ok() || flags > 1 || size == 0 || size > kMaxSendSize)
        return false;
    p.body = r.Bytes(size);
    return r.Ok();
}

std::string Encode(const Chat &p)
{
    return Writer(p.kKind).U32(p.from).U32(p.to).Text(p.text).Data();
}
bool DecodeInto(Reader &r, Chat &p)
{
    p.from = r.U32();
    p.to = r.U32();
    p.text = r.Text(kMaxChatBytes);
    return r.Ok();
}

std::string Encode(const SessionDesc &p)
{
    return Writer(p.kKind).Session(p.session).Data();
}
bool DecodeInto(Reader &r, SessionDesc &p)
{
    p.session = r.Session();
    return r.Ok();
}

std::string Encode(const Ordered &p)
{
    // The caller must pass 1 to 255 bodies of 1 to 65536 bytes: 256 bodies would write a count of
    // 0, and an empty body would wrap to a length of 65536. Bodies of 10 and 20 bytes make 6 + 12
    // + 22 = 40 bytes in all.
    Writer w(p.kKind);
    w.U32(p.from).U8(static_cast<std::uint8_t>(p.bodies.size()));
    for (std::string_view body : p.bodies)
        w.U16(static_cast<std::uint16_t>(body.size() - 1)).Bytes(body.data(), body.size());
    return w.Data();
}
bool DecodeInto(Reader &r, Ordered &p)
{
    p.from = r.U32();
    const std::uint8_t count = r.U8();
    if (!r.Ok() || count == 0)
        return false;
    // The loop below appends, so bodies from an earlier use of `p` must go first.
    p.bodies.clear();
    for (std::uint8_t i = 0; i < count && r.Ok(); ++i) {
        const std::size_t size = static_cast<std::size_t>(r.U16()) + 1;
        // After a failed read the size means nothing, so it must not reach Bytes.
        if (!r.Ok())
            return false;
        p.bodies.push_back(r.Bytes(size));
    }
    return r.Ok();
}

std::string Encode(const Behind &p)
{
    return Writer(p.kKind).U32(p.ms).Data();
}
bool DecodeInto(Reader &r, Behind &p)
{
    p.ms = r.U32();
    return r.Ok() && p.ms <= kMaxBehindMs;
}

std::string Encode(const OrderedPlaced &p)
{
    return Writer(p.kKind).U32(p.count).Data();
}
bool DecodeInto(Reader &r, OrderedPlaced &p)
{
    p.count = r.U32();
    return r.Ok() && p.count >= 1 && p.count <= kMaxPlacedCount;
}

std::string Encode(const KeyShare &p)
{
    return Writer(p.kKind).Bytes(p.share.data(), p.share.size()).Data();
}
bool DecodeInto(Reader &r, KeyShare &p)
{
    return ReadArray(r, p.share);
}

std::string Encode(const JoinConfirm &p)
{
    return Writer(p.kKind).Bytes(p.confirm.data(), p.confirm.size()).Data();
}
bool DecodeInto(Reader &r, JoinConfirm &p)
{
    return ReadArray(r, p.confirm);
}

std::optional<Kind> KindOf(const void *data, std::size_t size)
{
    // The byte is not compared with the known kinds, so a caller must be ready for a value that
    // matches none of them.
    if (size == 0)
        return std::nullopt;
    return static_cast<Kind>(*static_cast<const std::uint8_t *>(data));
}

} // namespace netplay::wire

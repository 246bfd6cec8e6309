// Writing and reading the picture messages.

#include "catchup/PictureWire.h"

#include "protocol/MessageTypes.h"
#include "protocol/WireBytes.h"

#include <cstring>

namespace catchup
{
namespace
{

using vwire::GetI32;
using vwire::GetU32;
using vwire::PutI32;
using vwire::PutU32;

// The player id in front and the 172-byte record after it make 176 bytes, so a Header block with
// two records is 24 + 2 * 176 = 376 bytes long.
constexpr std::size_t kRecordSize = 4 + CVPlayer::kWireSize;
// The sizes from here on count from byte 0 of the block. For Header and Piece they are the length
// before the records or bytes that follow; for the other kinds they are the whole length.
constexpr std::size_t kHeaderFixed = kBlockHeaderSize + 16;
constexpr std::size_t kPieceFixed = kBlockHeaderSize + 16;
constexpr std::size_t kAckSize = kBlockHeaderSize + 8;
constexpr std::size_t kStopSize = kBlockHeaderSize + 8;
constexpr std::size_t kCheckpointSize = kBlockHeaderSize + 4;
constexpr std::size_t kChecksumSize = kBlockHeaderSize + 12;
constexpr std::size_t kResendSize = kBlockHeaderSize + 4;

// Starts a block for a Write to fill in. `size` must cover the block header, since bytes 4 to 7
// are set without a check. All other bytes stay zero until a field is written over them.
std::vector<std::uint8_t> Block(Kind kind, std::size_t size)
{
    std::vector<std::uint8_t> out(size, 0);
    out[4] = kOwnMessageCode;
    out[5] = static_cast<std::uint8_t>(kind);
    out[6] = static_cast<std::uint8_t>(kLayoutVersion);
    out[7] = static_cast<std::uint8_t>(kLayoutVersion >> 8);
    return out;
}

// The block's fields when it is of `kind` in this layout version and at
// least `size` bytes long; null otherwise.
const std::uint8_t *Fields(const std::uint8_t *block, std::size_t size, Kind kind, std::size_t least)
{
    // Each reader passes a `least` beyond the block header, so bytes 6 and 7 exist when they are
    // read below, and so do the kind's fixed fields behind the returned pointer.
    if (KindOf(block, size) != kind || size < least)
        return nullptr;
    // Low byte first: the bytes 1, 0 read as version 1, while 0, 1 read as 256 and are refused.
    const unsigned version = block[6] | (block[7] << 8);
    return version == kLayoutVersion ? block + kBlockHeaderSize : nullptr;
}

} // namespace

std::uint32_t PiecesFor(std::uint32_t bytes)
{
    // Rounds up without adding to `bytes` first, which could overflow near the top of the range.
    // 32768 bytes give 1 piece, 32769 give 2, and 0 gives 0.
    return bytes / kPieceBytes + (bytes % kPieceBytes != 0 ? 1 : 0);
}

bool IsPictureBlock(const std::uint8_t *block, std::size_t size)
{
    return IsOwnMessageBlock(block, size);
}

std::optional<Kind> KindOf(const std::uint8_t *block, std::size_t size)
{
    if (!IsPictureBlock(block, size))
        return std::nullopt;
    const auto kind = block[5];
    // Tested before the cast, so a Kind returned from here is one of the named ones: 1 to 7 pass,
    // 0 and 8 do not. The version is left to Fields.
    if (kind < static_cast<std::uint8_t>(Kind::Header) || kind > static_cast<std::uint8_t>(Kind::Resend))
        return std::nullopt;
    return static_cast<Kind>(kind);
}

std::vector<std::uint8_t> Write(const Header &m)
{
    // The block is sized for all records up front, so the loop below can write through a bare
    // pointer. ReadHeader refuses more than kMaxRecords records, so the list has to stay within
    // that.
    std::vector<std::uint8_t> out = Block(Kind::Header, kHeaderFixed + m.records.size() * kRecordSize);
    std::uint8_t *p = out.data() + kBlockHeaderSize;
    PutU32(p, m.transfer);
    PutI32(p + 4, m.width);
    PutI32(p + 8, m.height);
    PutU32(p + 12, static_cast<std::uint32_t>(m.records.size()));
    p += 16;
    for (const Record &r : m.records) {
        PutU32(p, r.id);
        r.player.WriteWire(p + 4);
        p += kRecordSize;
    }
    return out;
}

std::vector<std::uint8_t> Write(const Piece &m)
{
    std::vector<std::uint8_t> out = Block(Kind::Piece, kPieceFixed + m.bytes.size());
    std::uint8_t *p = out.data() + kBlockHeaderSize;
    PutU32(p, m.transfer);
    PutU32(p + 4, m.index);
    PutU32(p + 8, m.count);
    PutU32(p + 12, static_cast<std::uint32_t>(m.bytes.size()));
    // An empty vector may give a null data pointer, which memcpy must not get even for a length of
    // 0.
    if (!m.bytes.empty())
        std::memcpy(p + 16, m.bytes.data(), m.bytes.size());
    return out;
}

std::vector<std::uint8_t> Write(const Ack &m)
{
    std::vector<std::uint8_t> out = Block(Kind::Ack, kAckSize);
    PutU32(out.data() + kBlockHeaderSize, m.transfer);
    PutU32(out.data() + kBlockHeaderSize + 4, m.received);
    return out;
}

std::vector<std::uint8_t> Write(const Stop &m)
{
    std::vector<std::uint8_t> out = Block(Kind::Stop, kStopSize);
    PutU32(out.data() + kBlockHeaderSize, m.transfer);
    PutU32(out.data() + kBlockHeaderSize + 4, static_cast<std::uint32_t>(m.reason));
    return out;
}

std::vector<std::uint8_t> Write(const Checkpoint &m)
{
    std::vector<std::uint8_t> out = Block(Kind::Checkpoint, kCheckpointSize);
    PutU32(out.data() + kBlockHeaderSize, m.id);
    return out;
}

std::vector<std::uint8_t> Write(const Checksum &m)
{
    std::vector<std::uint8_t> out = Block(Kind::Checksum, kChecksumSize);
    PutU32(out.data() + kBlockHeaderSize, m.checkpoint);
    // The low half goes first, which makes the two u32 one little-endian u64: 0x1122334455667788
    // is written as 0x55667788, then 0x11223344.
    PutU32(out.data() + kBlockHeaderSize + 4, static_cast<std::uint32_t>(m.hash));
    PutU32(out.data() + kBlockHeaderSize + 8, static_cast<std::uint32_t>(m.hash >> 32));
    return out;
}

std::vector<std::uint8_t> Write(const Resend &)
{
    // The reserved field is left as the zero Block filled in, the value ReadResend insists on.
    return Block(Kind::Resend, kResendSize);
}

std::optional<Header> ReadHeader(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Header, kHeaderFixed);
    if (p == nullptr)
        return std::nullopt;
    Header m;
    m.transfer = GetU32(p);
    m.width = GetI32(p + 4);
    m.height = GetI32(p + 8);
    const std::uint32_t count = GetU32(p + 12);
    // The count is limited before it is multiplied, so the expected size cannot wrap round, and
    // nothing is allocated for a count the block does not bear out. The exact size also guarantees
    // that the loop below stays inside the block.
    if (m.width < 1 || m.width > kMaxCanvasSide || m.height < 1 || m.height > kMaxCanvasSide ||
        count > kMaxRecords || size != kHeaderFixed + count * kRecordSize)
        return std::nullopt;
    p += 16;
    m.records.resize(count);
    for (Record &r : m.records) {
        r.id = GetU32(p);
        r.player.ReadWire(p + 4);
        // The id in front of the record wins over whatever id the record itself holds, so the two
        // cannot differ for the caller.
        r.player.m_dpid = r.id;
        p += kRecordSize;
    }
    return m;
}

std::optional<Piece> ReadPiece(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Piece, kPieceFixed);
    if (p == nullptr)
        return std::nullopt;
    Piece m;
    m.transfer = GetU32(p);
    m.index = GetU32(p + 4);
    m.count = GetU32(p + 8);
    const std::uint32_t length = GetU32(p + 12);
    // The count may be at most 256 MiB / 32 KiB = 8192, so the highest index is 8191. A piece with
    // no bytes is refused, although Write would produce one.
    if (m.count == 0 || m.count > PiecesFor(kMaxPictureBytes) || m.index >= m.count || length == 0 ||
        length > kPieceBytes || size != kPieceFixed + length)
        return std::nullopt;
    m.bytes.assign(p + 16, p + 16 + length);
    return m;
}

std::optional<Ack> ReadAck(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Ack, kAckSize);
    // Fields asks only for a least length; this second test refuses bytes left over at the end.
    // The readers of the other fixed-length kinds do the same.
    if (p == nullptr || size != kAckSize)
        return std::nullopt;
    return Ack{GetU32(p), GetU32(p + 4)};
}

std::optional<Stop> ReadStop(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Stop, kStopSize);
    if (p == nullptr || size != kStopSize)
        return std::nullopt;
    const std::uint32_t reason = GetU32(p + 4);
    // Only known reasons get through, so the cast below gives a named StopReason.
    if (reason != static_cast<std::uint32_t>(StopReason::NoPicture) &&
        reason != static_cast<std::uint32_t>(StopReason::Abandoned))
        return std::nullopt;
    return Stop{GetU32(p), static_cast<StopReason>(reason)};
}

std::optional<Checkpoint> ReadCheckpoint(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Checkpoint, kCheckpointSize);
    if (p == nullptr || size != kCheckpointSize)
        return std::nullopt;
    return Checkpoint{GetU32(p)};
}

std::optional<Checksum> ReadChecksum(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Checksum, kChecksumSize);
    if (p == nullptr || size != kChecksumSize)
        return std::nullopt;
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    return Checksum{GetU32(p), GetU32(p + 4) | static_cast<std::uint64_t>(GetU32(p + 8)) << 32};
}

std::optional<Resend> ReadResend(const std::uint8_t *block, std::size_t size)
{
    const std::uint8_t *p = Fields(block, size, Kind::Resend, kResendSize);
    if (p == nullptr || size != kResendSize || GetU32(p) != 0)
        return std::nullopt;
    return Resend{};
}

} // namespace catchup

#pragma once

// The messages that carry the picture to a late joiner. They are this
// program's own kind (byte 4 is kOwnMessageCode), so the drawing messages'
// layouts stay as they are and a participant without them drops them.
//
// Every block: bytes 0-3 zero, byte 4 kOwnMessageCode, byte 5 the kind,
// bytes 6-7 the layout version (1), then the kind's fields, little-endian.
//
//   Header  host -> joiner, sent at the moment the picture is taken: transfer
//           u32, width i32, height i32, record count u32, then per record:
//           player id u32 and the 172-byte participant record.
//   Piece   host -> joiner: transfer u32, index u32, piece count u32, length
//           u32, then the bytes (the PNG file, cut in order).
//   Ack     joiner -> host: transfer u32, pieces received so far u32.
//   Stop    either way: transfer u32, reason u32; the transfer is over.
//   Checkpoint host -> everyone, through the host's order: checkpoint u32.
//           Everyone notes the hash of its committed picture at this place.
//   Checksum host -> everyone, once the host has reached its checkpoint:
//           checkpoint u32, hash u64 of the host's committed picture there.
//   Resend  joiner -> everyone, through the order: reserved u32 (zero). The
//           host sends the picture as it stands at this place; the others
//           ignore it.
//
// One writer and one reader per kind. A reader refuses a block cut short,
// one with bytes left over, another version, or a field out of range.

#include "platform/WinTypes.h"
#include "protocol/Player.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace catchup
{

enum class Kind : std::uint8_t { Header = 1, Piece = 2, Ack = 3, Stop = 4, Checkpoint = 5, Checksum = 6, Resend = 7 };

constexpr std::uint16_t kLayoutVersion = 1;
constexpr std::size_t kBlockHeaderSize = 8;
// The picture travels in pieces well under the session's 64 KiB message.
constexpr std::uint32_t kPieceBytes = 32 * 1024;
// At most this many records (the session never holds more players) and
// this many picture bytes (far above any canvas the program makes).
constexpr std::uint32_t kMaxRecords = 256;
constexpr std::uint32_t kMaxPictureBytes = 256u << 20;
constexpr int kMaxCanvasSide = 32767;

enum class StopReason : std::uint32_t {
    NoPicture = 1, // the host could not make the picture
    Abandoned = 2, // the other side gave the transfer up
};

struct Record {
    DPID id = 0;
    CVPlayer player;
};

struct Header {
    std::uint32_t transfer = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Record> records;
};

struct Piece {
    std::uint32_t transfer = 0;
    std::uint32_t index = 0;  // 0 .. count - 1
    std::uint32_t count = 0;  // the picture's pieces, at most PiecesFor(kMaxPictureBytes)
    std::vector<std::uint8_t> bytes; // 1 .. kPieceBytes
};

struct Ack {
    std::uint32_t transfer = 0;
    std::uint32_t received = 0;
};

struct Stop {
    std::uint32_t transfer = 0;
    StopReason reason = StopReason::Abandoned;
};

struct Checkpoint {
    std::uint32_t id = 0;
};

struct Checksum {
    std::uint32_t checkpoint = 0;
    std::uint64_t hash = 0;
};

struct Resend {
};

// The number of pieces a picture of `bytes` bytes travels in.
std::uint32_t PiecesFor(std::uint32_t bytes);

// Whether `block` is one of these messages, and which kind (any version).
bool IsPictureBlock(const std::uint8_t *block, std::size_t size);
std::optional<Kind> KindOf(const std::uint8_t *block, std::size_t size);

std::vector<std::uint8_t> Write(const Header &m);
std::vector<std::uint8_t> Write(const Piece &m);
std::vector<std::uint8_t> Write(const Ack &m);
std::vector<std::uint8_t> Write(const Stop &m);
std::vector<std::uint8_t> Write(const Checkpoint &m);
std::vector<std::uint8_t> Write(const Checksum &m);
std::vector<std::uint8_t> Write(const Resend &m);

std::optional<Header> ReadHeader(const std::uint8_t *block, std::size_t size);
std::optional<Piece> ReadPiece(const std::uint8_t *block, std::size_t size);
std::optional<Ack> ReadAck(const std::uint8_t *block, std::size_t size);
std::optional<Stop> ReadStop(const std::uint8_t *block, std::size_t size);
std::optional<Checkpoint> ReadCheckpoint(const std::uint8_t *block, std::size_t size);
std::optional<Checksum> ReadChecksum(const std::uint8_t *block, std::size_t size);
std::optional<Resend> ReadResend(const std::uint8_t *block, std::size_t size);

} // namespace catchup

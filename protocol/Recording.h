#pragma once

// A recording of a session's canvas: the picture it started from, then every
// canvas and record message in the host's order, with its sender and time.
// One writer (RecordingWriter) and one reader (ReadRecording).
//
// Layout, little-endian:
//   header  8 bytes magic "PVREC\r\n\x1a", u32 version, i64 start (ms since
//           1970, UTC)
//   entries u32 n, then n bytes: u8 kind, u32 ms since the entry before
//           (the first: since the start), u32 sender, payload; then u32
//           check, FNV-1a of those n bytes.
// A Picture entry's payload is a PNG file, a Message entry's a message as
// the wire carries it, or (from version 2 on) an undo or a redo
// (protocol/UndoWire.h).
//
// An entry whose bytes run past the end of the file is where the writer was
// cut off (the program was killed, the disk filled): everything before it
// is read. Anything else that is wrong (a bad check, an unknown kind, a
// message that cannot be read) makes the whole file damaged: a recording is
// never played in part without saying so.

#include "platform/WinTypes.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace recording
{

inline constexpr char kMagic[8] = {'P', 'V', 'R', 'E', 'C', '\r', '\n', '\x1a'};
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kHeaderSize = 8 + 4 + 8;
// kind, time, sender before the payload; the check after it; the length first.
inline constexpr std::size_t kEntryOverhead = 4 + 1 + 4 + 4 + 4;
// No entry is longer (a picture of the largest canvas compresses far below).
inline constexpr std::uint32_t kMaxEntry = 256u << 20;
inline constexpr const char *kExtension = ".pvrec";

enum class Kind : std::uint8_t { Picture = 1, Message = 2 };

struct Entry {
    Kind kind = Kind::Message;
    std::int64_t ms = 0; // since the start of the recording
    DPID sender = 0;
    std::vector<std::uint8_t> payload;
};

struct Recording {
    std::int64_t startMs = 0;
    std::vector<Entry> entries;
    // The file ended inside an entry; `entries` holds those before it.
    bool cutOff = false;
};

enum class Problem { None, Empty, NotARecording, Newer, Damaged, Unreadable };

struct ReadResult {
    std::optional<Recording> recording;
    Problem problem = Problem::None;
};

std::vector<std::uint8_t> EncodeHeader(std::int64_t startMs, std::uint32_t version = kVersion);
// `previousMs`: the time of the entry before (0 for the first).
std::vector<std::uint8_t> EncodeEntry(const Entry &entry, std::int64_t previousMs);

ReadResult ReadRecording(const std::uint8_t *data, std::size_t size);
ReadResult ReadRecordingFile(const QString &path);
// What the user is told when `path` cannot be played.
QString ProblemText(Problem problem, const QString &path);

// Appends to a new recording file, every entry flushed to the system as it
// is written, so that a program killed any time leaves a file read up to
// its last whole entry.
class RecordingWriter
{
public:
    // Creates `path` (never overwrites one that exists). False with the
    // reason in Error().
    bool Open(const QString &path, std::int64_t startMs);
    bool IsOpen() const { return m_file.isOpen(); }
    // `ms` since the start; false when the file could not take it.
    bool Append(Kind kind, std::int64_t ms, DPID sender, const std::vector<std::uint8_t> &payload);
    void Close();
    QString Error() const { return m_file.errorString(); }
    const QString &Path() const { return m_path; }
    std::uint64_t Bytes() const { return m_bytes; }

private:
    QFile m_file;
    QString m_path;
    std::int64_t m_lastMs = 0;
    std::uint64_t m_bytes = 0;
};

} // namespace recording

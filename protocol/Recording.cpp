/*
 * Turns a session's entries into bytes and back. RecordingWriter opens a new file with the header,
 * then appends entries, each storing only the time passed since the one before; m_lastMs carries
 * that time from call to call. ReadRecording walks the same layout, adds the differences up again
 * and checks each entry before keeping it. Failures travel as a Problem, which ProblemText turns
 * into a sentence for the user.
 */
#include "protocol/Recording.h"

#include "protocol/MessageQueue.h"
#include "protocol/UndoWire.h"
#include "protocol/WireBytes.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace recording
{

namespace
{

// The xor comes before the multiplication, and the product wraps at 32 bits; a change to either
// makes existing files read as damaged.
std::uint32_t Check(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

void PutU64(std::uint8_t *out, std::uint64_t v)
{
    vwire::PutU32(out, static_cast<std::uint32_t>(v));
    vwire::PutU32(out + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t GetU64(const std::uint8_t *in)
{
    return std::uint64_t{vwire::GetU32(in)} | (std::uint64_t{vwire::GetU32(in + 4)} << 32);
}

// Leaves `recording` unset, so a result holds either a recording or a problem other than None.
ReadResult Fail(Problem problem)
{
    ReadResult result;
    result.problem = problem;
    return result;
}

} // namespace

std::vector<std::uint8_t> EncodeHeader(std::int64_t startMs, std::uint32_t version)
{
    std::vector<std::uint8_t> out(kHeaderSize);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    vwire::PutU32(out.data() + 8, version);
    PutU64(out.data() + 12, static_cast<std::uint64_t>(startMs));
    return out;
}

// With a 3-byte payload, body is 12 and the entry 20 bytes: length at 0, kind at 4, time at 5,
// sender at 9, payload at 13, check at 16.
std::vector<std::uint8_t> EncodeEntry(const Entry &entry, std::int64_t previousMs)
{
    const std::size_t body = 1 + 4 + 4 + entry.payload.size();
    std::vector<std::uint8_t> out(4 + body + 4);
    std::uint8_t *p = out.data();
    vwire::PutU32(p, static_cast<std::uint32_t>(body));
    p[4] = static_cast<std::uint8_t>(entry.kind);
    // A clock set back gives 0; a pause past 49 days is shortened to that.
    const std::int64_t delta =
        std::clamp<std::int64_t>(entry.ms - previousMs, 0, std::numeric_limits<std::uint32_t>::max());
    vwire::PutU32(p + 5, static_cast<std::uint32_t>(delta));
    vwire::PutU32(p + 9, static_cast<std::uint32_t>(entry.sender));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!entry.payload.empty())
        std::memcpy(p + 13, entry.payload.data(), entry.payload.size());
    // The check covers kind to payload but not the length in front of them.
    vwire::PutU32(p + 4 + body, Check(p + 4, body));
    return out;
}

ReadResult ReadRecording(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return Fail(Problem::Empty);
    // The size is compared first so that memcmp stays inside the data. A 5-byte file is therefore
    // no recording, while 12 bytes that begin with the magic count as damaged.
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return Fail(Problem::NotARecording);
    if (size < kHeaderSize)
        return Fail(Problem::Damaged);
    if (vwire::GetU32(data + 8) > kVersion)
        return Fail(Problem::Newer);
    if (vwire::GetU32(data + 8) == 0)
        return Fail(Problem::Damaged);

    Recording recording;
    recording.startMs = static_cast<std::int64_t>(GetU64(data + 12));
    std::size_t at = kHeaderSize;
    std::int64_t ms = 0;
    // A file that ends right after the header or after a whole entry leaves the loop with cutOff
    // false.
    while (at < size) {
        if (size - at < 4) {
            recording.cutOff = true;
            break;
        }
        const std::uint32_t body = vwire::GetU32(data + at);
        // 9 is the kind, time and sender (1 + 4 + 4) with an empty payload. Testing the range
        // before the remaining size makes an impossible length damage, not a cut-off end.
        if (body < 9 || body > kMaxEntry)
            return Fail(Problem::Damaged);
        // With 30 bytes left and a body of 22, 26 < 26 is false and the entry is whole; with 29
        // left it is cut off.
        if (size - at - 4 < std::size_t{body} + 4) {
            recording.cutOff = true;
            break;
        }
        const std::uint8_t *p = data + at + 4;
        if (vwire::GetU32(p + body) != Check(p, body))
            return Fail(Problem::Damaged);
        Entry entry;
        if (p[0] != static_cast<std::uint8_t>(Kind::Picture) &&
            p[0] != static_cast<std::uint8_t>(Kind::Message))
            return Fail(Problem::Damaged);
        entry.kind = static_cast<Kind>(p[0]);
        // Differences of 100 and 50 give entries at 100 and 150 ms from the start.
        ms += vwire::GetU32(p + 1);
        entry.ms = ms;
        entry.sender = static_cast<DPID>(vwire::GetU32(p + 5));
        entry.payload.assign(p + 9, p + body);
        // The message is built only to prove that the payload can be read, then freed; the entry
        // keeps the raw bytes. Undo and redo blocks are tried when CreateFromBlock returns
        // nothing.
        if (entry.kind == Kind::Message) {
            const std::unique_ptr<DPM_MESSAGE> message(
                CVMessageQueue::CreateFromBlock(entry.payload.data(), entry.payload.size()));
            if (!message && !vundo::Read(entry.payload.data(), entry.payload.size()))
                return Fail(Problem::Damaged);
        }
        recording.entries.push_back(std::move(entry));
        at += 4 + std::size_t{body} + 4;
    }
    ReadResult result;
    result.recording = std::move(recording);
    return result;
}

ReadResult ReadRecordingFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(Problem::Unreadable);
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so without this test a failed read could pass for
    // an empty or cut-off file.
    if (file.error() != QFileDevice::NoError)
        return Fail(Problem::Unreadable);
    return ReadRecording(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size()));
}

QString ProblemText(Problem problem, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::Empty:
        return QStringLiteral("%1 is empty: there is nothing to play.").arg(name);
    case Problem::NotARecording:
        return QStringLiteral("%1 is not a recording of a session.").arg(name);
    case Problem::Newer:
        return QStringLiteral(
                   "%1 was recorded by a newer version of the program; this version cannot play it.")
            .arg(name);
    case Problem::Damaged:
        return QStringLiteral("%1 is damaged: it cannot be played.").arg(name);
    case Problem::Unreadable:
        return QStringLiteral("%1 could not be read.").arg(name);
    }
    return {};
}

// Any recording still open is closed first. m_lastMs returns to 0 so that the first entry's time
// counts from the new start.
bool RecordingWriter::Open(const QString &path, std::int64_t startMs)
{
    Close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    m_path = path;
    m_lastMs = 0;
    const auto header = EncodeHeader(startMs);
    if (m_file.write(reinterpret_cast<const char *>(header.data()), static_cast<qint64>(header.size())) !=
            static_cast<qint64>(header.size()) ||
        !m_file.flush()) {
        m_file.close();
        return false;
    }
    m_bytes = header.size();
    return true;
}

bool RecordingWriter::Append(Kind kind, std::int64_t ms, DPID sender,
                             const std::vector<std::uint8_t> &payload)
{
    if (!m_file.isOpen())
        return false;
    Entry entry;
    entry.kind = kind;
    // Keeps times from running backwards: after an entry at 500, one given as 450 is stored as
    // 500, with a difference of 0.
    entry.ms = std::max(ms, m_lastMs);
    entry.sender = sender;
    entry.payload = payload;
    const auto bytes = EncodeEntry(entry, m_lastMs);
    m_lastMs = entry.ms;
    // One write per entry: whatever is cut off, it is the end of one.
    if (m_file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !m_file.flush())
        return false;
    m_bytes += bytes.size();
    return true;
}

void RecordingWriter::Close()
{
    if (m_file.isOpen())
        m_file.close();
}

} // namespace recording

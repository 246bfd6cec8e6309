// The recording file: what the writer puts down the reader gives back, a
// file cut off at the end reads up to its last whole entry, and everything
// else that is wrong refuses the whole file.

#include "protocol/Recording.h"
#include "protocol/DrawMessages.h"
#include "protocol/WireBytes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace recording;
using Bytes = std::vector<std::uint8_t>;

Bytes Stroke(short x, short y)
{
    DPM_FREELINEB m;
    m.m_pt = POINTS{x, y};
    return m.Serialize();
}

// A header and three entries: a picture, then two messages.
struct Sample {
    Bytes file;
    std::vector<std::size_t> ends; // where each entry ends
    std::vector<Entry> entries;
};

Sample MakeSample()
{
    Sample s;
    s.entries = {Entry{Kind::Picture, 0, 0, Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}},
                 Entry{Kind::Message, 250, 7, Stroke(10, 20)},
                 Entry{Kind::Message, 90000, 0x10000001, Stroke(-3, 4)}};
    s.file = EncodeHeader(1700000000123);
    std::int64_t previous = 0;
    for (const Entry &e : s.entries) {
        const Bytes bytes = EncodeEntry(e, previous);
        previous = e.ms;
        s.file.insert(s.file.end(), bytes.begin(), bytes.end());
        s.ends.push_back(s.file.size());
    }
    return s;
}

ReadResult Read(const Bytes &b)
{
    return ReadRecording(b.data(), b.size());
}

TEST(RecordingFile, RoundTrip)
{
    const Sample s = MakeSample();
    const ReadResult r = Read(s.file);
    ASSERT_TRUE(r.recording);
    EXPECT_EQ(r.recording->startMs, 1700000000123);
    EXPECT_FALSE(r.recording->cutOff);
    ASSERT_EQ(r.recording->entries.size(), s.entries.size());
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry &got = r.recording->entries[i];
        EXPECT_EQ(got.kind, s.entries[i].kind) << i;
        EXPECT_EQ(got.ms, s.entries[i].ms) << i;
        EXPECT_EQ(got.sender, s.entries[i].sender) << i;
        EXPECT_EQ(got.payload, s.entries[i].payload) << i;
    }
}

TEST(RecordingFile, WriterAppendsWhatTheReaderReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.pvrec"));
    RecordingWriter writer;
    ASSERT_TRUE(writer.Open(path, 5));
    ASSERT_TRUE(writer.Append(Kind::Picture, 0, 0, Bytes{1, 2}));
    ASSERT_TRUE(writer.Append(Kind::Message, 40, 3, Stroke(1, 1)));
    // A clock that goes back is held at the time before.
    ASSERT_TRUE(writer.Append(Kind::Message, 30, 3, Stroke(2, 2)));
    // Everything is in the file before the writer closes.
    const ReadResult r = ReadRecordingFile(path);
    ASSERT_TRUE(r.recording);
    ASSERT_EQ(r.recording->entries.size(), 3u);
    EXPECT_EQ(r.recording->entries[2].ms, 40);
    EXPECT_EQ(r.recording->entries[2].payload, Stroke(2, 2));
    // One start, one file: an existing one is never written over.
    RecordingWriter second;
    EXPECT_FALSE(second.Open(path, 6));
}

TEST(RecordingFile, CutOffReadsUpToTheLastWholeEntry)
{
    const Sample s = MakeSample();
    // Every length from the end of the header to the whole file.
    for (std::size_t size = kHeaderSize; size <= s.file.size(); ++size) {
        const ReadResult r = Read(Bytes(s.file.begin(), s.file.begin() + static_cast<std::ptrdiff_t>(size)));
        ASSERT_TRUE(r.recording) << size;
        std::size_t whole = 0;
        while (whole < s.ends.size() && s.ends[whole] <= size)
            ++whole;
        EXPECT_EQ(r.recording->entries.size(), whole) << size;
        EXPECT_EQ(r.recording->cutOff, size != kHeaderSize && size != (whole ? s.ends[whole - 1] : 0))
            << size;
    }
}

TEST(RecordingFile, RefusedFiles)
{
    const Sample s = MakeSample();
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = s.file;
        b[at] = value;
        return b;
    };
    // A second entry whose message is too short for its type, with a right check.
    Bytes shortMessage = EncodeHeader(0);
    for (const Entry &e :
         {Entry{Kind::Picture, 0, 0, Bytes{1}}, Entry{Kind::Message, 0, 1, Bytes{0, 0, 0, 0, 21}}}) {
        const Bytes b = EncodeEntry(e, 0);
        shortMessage.insert(shortMessage.end(), b.begin(), b.end());
    }
    Bytes newer = s.file;
    vwire::PutU32(newer.data() + 8, kVersion + 1);
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::string text = "Palvane recording\nnot really\n";

    const struct {
        const char *what;
        Bytes bytes;
        Problem problem;
    } cases[] = {
        {"empty", {}, Problem::Empty},
        {"text", Bytes(text.begin(), text.end()), Problem::NotARecording},
        {"a PNG file", png, Problem::NotARecording},
        {"the magic alone", Bytes(s.file.begin(), s.file.begin() + 8), Problem::Damaged},
        {"a newer version", newer, Problem::Newer},
        {"version 0", changed(8, 0), Problem::Damaged},
        {"a byte of the middle entry flipped", changed(s.ends[0] + 20, s.file[s.ends[0] + 20] ^ 0x40),
         Problem::Damaged},
        {"an unknown kind", changed(s.ends[0] + 4, 9), Problem::Damaged},
        {"a length below the smallest entry", changed(s.ends[0], 3), Problem::Damaged},
        {"a length past the largest entry", changed(s.ends[0] + 3, 0x7f), Problem::Damaged},
        {"a message that cannot be read", shortMessage, Problem::Damaged},
    };
    for (const auto &c : cases) {
        const ReadResult r = Read(c.bytes);
        EXPECT_FALSE(r.recording) << c.what;
        EXPECT_EQ(r.problem, c.problem) << c.what;
        EXPECT_FALSE(ProblemText(r.problem, QStringLiteral("x.pvrec")).isEmpty()) << c.what;
    }
}

} // namespace

/*
 * Checks how CDib reads bitmaps, copies itself and refuses bad input. Pictures come from fixture
 * files or are built and patched in memory as byte arrays, go in through Load or LoadFromBytes,
 * and are then judged by header, colour count and pixels. ExpectPixels compares the decoded image
 * with a reference read by Qt. A refused load has to leave the object empty, even if it held a
 * picture before.
 */
#include "TestSupport.h"

#include "platform/Dib.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace
{

QString Fixture(const std::string &name)
{
    return QString::fromStdString(BitmapFixture(name));
}

QByteArray FixtureBytes(const std::string &name)
{
    QFile file(Fixture(name));
    // An ASSERT cannot be used in a function that returns a value, so a missing fixture marks the
    // test as failed here and the caller goes on with an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Compares every pixel with the reference picture the bitmap was written
// from; `tolerance` allows for channels stored with fewer than 8 bits.
void ExpectPixels(const CDib &dib, const std::string &reference, const std::string &label, int tolerance = 0)
{
    // A failed ASSERT leaves this helper only; the calling test goes on with its next case. Sizes
    // are compared before the loops, which index both images by the expected width and height.
    const QImage expected = QImage(Fixture(reference)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << reference;
    const QImage &actual = dib.Image();
    ASSERT_EQ(actual.format(), QImage::Format_RGB32) << label;
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            ASSERT_LE(std::abs(qRed(a) - qRed(e)), tolerance) << label << " at " << x << "," << y;
            ASSERT_LE(std::abs(qGreen(a) - qGreen(e)), tolerance) << label << " at " << x << "," << y;
            ASSERT_LE(std::abs(qBlue(a) - qBlue(e)), tolerance) << label << " at " << x << "," << y;
        }
}

TEST(Dib, ReadsEveryDepthInBothRowOrders)
{
    // Up to 8 bits the colour count is 2 to the power of the depth (4 bits give 16); above that it
    // is 0, since pixels hold the colour itself. A negative headerHeight marks a file stored top
    // row first.
    const struct {
        const char *file;
        const char *reference;
        int bitCount;
        UINT colors;
        int headerHeight;
        // With 5 bits 255 is kept as 31, and 31 * 8 is 248, so a plain shift back is off by 7; a
        // tolerance of 8 covers that.
        int tolerance = 0; // 16 bits keep 5 or 6 bits of each channel
    } cases[] = {
        {"bpp1.bmp", "two.ppm", 1, 2, 7},       {"bpp1-topdown.bmp", "two.ppm", 1, 2, -7},
        {"bpp4.bmp", "sixteen.ppm", 4, 16, 7},  {"bpp4-topdown.bmp", "sixteen.ppm", 4, 16, -7},
        {"bpp8.bmp", "many.ppm", 8, 256, 7},    {"bpp8-topdown.bmp", "many.ppm", 8, 256, -7},
        {"bpp24.bmp", "true.ppm", 24, 0, 7},    {"bpp24-topdown.bmp", "true.ppm", 24, 0, -7},
        {"bpp32.bmp", "true.ppm", 32, 0, 7},    {"bpp32-topdown.bmp", "true.ppm", 32, 0, -7},
        {"bpp32-v5.bmp", "true.ppm", 32, 0, 7}, // 124-byte header, BI_BITFIELDS
        {"bpp16.bmp", "true.ppm", 16, 0, 7, 8}, // 5-5-5, no bit fields
        {"bpp16-565.bmp", "true.ppm", 16, 0, 7, 8}, // 124-byte header, BI_BITFIELDS
        {"rle8.bmp", "many.ppm", 8, 256, 7},    {"rle4.bmp", "sixteen.ppm", 4, 16, 7},
    };
    for (const auto &c : cases) {
        CDib dib;
        ASSERT_TRUE(dib.Load(Fixture(c.file))) << c.file;
        ASSERT_NE(dib.m_pbmi, nullptr);
        const BITMAPINFOHEADER &h = dib.m_pbmi->bmiHeader;
        // The header kept in memory has to be the plain 40-byte one, even when the file has a
        // 124-byte header.
        EXPECT_EQ(h.biSize, 40u) << c.file;
        EXPECT_EQ(h.biWidth, 13) << c.file;
        EXPECT_EQ(h.biHeight, c.headerHeight) << c.file;
        EXPECT_EQ(h.biBitCount, c.bitCount) << c.file;
        EXPECT_EQ(dib.m_nColors, c.colors) << c.file;
        EXPECT_EQ(dib.m_pbmi->bmiColors.size(), c.colors) << c.file;
        // Height() is the number of rows without the sign: a biHeight of -7 still gives 7 here.
        EXPECT_EQ(dib.Width(), 13);
        EXPECT_EQ(dib.Height(), 7);
        ExpectPixels(dib, c.reference, c.file, c.tolerance);
        // The toolkit's own reader sees the same picture.
        ExpectPixels(dib, c.file, std::string(c.file) + " (toolkit)", c.tolerance);
    }
}

// Hand-made encodings of a 4 x 3 picture, bottom row first: jumps, runs past
// the right edge and literal runs with their padding; pixels no code reaches
// keep colour 0. Colours 0 to 3 are written as the digits of each row.
TEST(Dib, DecodesRunLengthEscapes)
{
    // Builds a whole file: 14-byte file header, 40-byte info header, full colour table, then the
    // codes. At 8 bits the table ends at 14 + 40 + 4 * 256 = 1078, at 4 bits at 118, and that is
    // the pixel offset written to the header.
    const auto file = [](std::uint32_t compression, int bpp, const QByteArray &codes) {
        QByteArray data("BM");
        const std::uint32_t tableEnd = 14 + 40 + 4 * (1u << bpp);
        const auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        const auto put16 = [&](std::uint16_t v) {
            data.append(static_cast<char>(v & 0xFF));
            data.append(static_cast<char>(v >> 8));
        };
        put32(tableEnd + codes.size());
        put32(0);
        put32(tableEnd);
        put32(40);
        put32(4);
        put32(3);
        put16(1);
        put16(static_cast<std::uint16_t>(bpp));
        put32(compression);
        put32(codes.size());
        // Resolution and colour counts stay 0; a used-colour count of 0 means a full table for the
        // depth, which is what follows.
        for (int i = 0; i < 4; ++i)
            put32(0);
        for (std::uint32_t i = 0; i < (1u << bpp); ++i)
            put32(i < 4 ? i * 0x10 : 0xFFFFFF); // colour i is (0, 0, 16 i)
        return data + codes;
    };
    // Turns the picture back into digits through the blue channel: colour 3 has blue 0x30 = 48,
    // and 48 / 16 gives 3. The white filler colours would show as 15.
    const auto rows = [](const CDib &dib) {
        QStringList out;
        for (int y = 0; y < dib.Height(); ++y) {
            QString row;
            for (int x = 0; x < dib.Width(); ++x)
                row += QString::number(qBlue(dib.Image().pixel(x, y)) / 16);
            out << row;
        }
        return out.join('/');
    };
    // The lengths are explicit because the codes contain zero bytes, where a plain C string would
    // end. In the jump case 01 03 sets colour 3 at x = 0, 00 02 02 01 moves from x = 1 to x = 3
    // and one row up, and 01 02 sets colour 2 there: 0002 above 3000. The run of 255 has no end
    // code; its three line ends finish the three rows.
    const struct {
        const char *what;
        QByteArray data;
        const char *rows; // top row first; null: refused
    } cases[] = {
        {"runs and end of line", file(BI_RLE8, 8, QByteArray("\x04\x01\0\0\x02\x02\x02\x03\0\0\x04\x01\0\1", 14)),
         "1111/2233/1111"},
        {"a jump leaves colour 0", file(BI_RLE8, 8, QByteArray("\x01\x03\0\x02\x02\x01\x01\x02\0\1", 10)),
         "0000/0002/3000"},
        {"a run past the edge is cut", file(BI_RLE8, 8, QByteArray("\xFF\x02\0\0\0\0\0\0", 8)),
         "0000/0000/2222"},
        {"an odd literal run is padded", file(BI_RLE8, 8, QByteArray("\0\x03\x01\x02\x03\0\x01\x01\0\1", 10)),
         "0000/0000/1231"},
        {"4 bits alternate the halves", file(BI_RLE4, 4, QByteArray("\x04\x12\0\0\0\x03\x32\x10\0\1", 10)),
         "0000/3210/1212"},
        {"cut before the picture ends", file(BI_RLE8, 8, QByteArray("\x04\x01\0\0", 4)), nullptr},
        {"cut inside a literal run", file(BI_RLE8, 8, QByteArray("\0\x04\x01\x02", 4)), nullptr},
        {"cut inside a jump", file(BI_RLE8, 8, QByteArray("\0\x02\x01", 3)), nullptr},
        {"encoding of the other depth", file(BI_RLE4, 8, QByteArray("\0\1", 2)), nullptr},
    };
    for (const auto &c : cases) {
        CDib dib;
        const bool loaded = dib.LoadFromBytes(c.data);
        EXPECT_EQ(loaded, c.rows != nullptr) << c.what;
        if (loaded && c.rows != nullptr) {
            EXPECT_EQ(rows(dib).toStdString(), c.rows) << c.what;
        }
    }
}

TEST(Dib, RefusesBrokenFilesAndStaysEmpty)
{
    for (const char *name : {"bad-truncated.bmp", "bad-oversized.bmp", "bad-not-a-bitmap.bmp", "no-such-file.bmp"}) {
        CDib dib;
        // A good picture goes in first, so the checks below show that a failed load also clears
        // the old one.
        ASSERT_TRUE(dib.Load(Fixture("bpp8.bmp")));
        EXPECT_FALSE(dib.Load(Fixture(name))) << name;
        EXPECT_TRUE(dib.IsEmpty()) << name;
        EXPECT_EQ(dib.m_nColors, 0u) << name;
        EXPECT_TRUE(dib.Image().isNull()) << name;
    }
}

// Header fields patched into a good file, each of which must be refused.
TEST(Dib, RefusesHeadersThatDoNotFitTheFile)
{
    const QByteArray good = FixtureBytes("bpp8.bmp");
    // Overwrites a little-endian field in a copy of the good file. Offsets count from the file
    // start: 14 is the info header size, 18 the width, 22 the height, 28 the bit count.
    auto patched = [&](int offset, std::uint32_t value, int bytes) {
        QByteArray data = good;
        for (int i = 0; i < bytes; ++i)
            data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return data;
    };
    // 0xFFFFFFF3 is -13 as a signed width. Height 0x80000000 has no positive counterpart in 32
    // bits, so it cannot simply be negated like other top-down heights. Offset 54 is 14 + 40,
    // where the colour table starts.
    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"wrong magic", patched(0, 'X', 1)},
        {"pixel offset past the end", patched(10, 0x7FFFFFF0u, 4)},
        {"pixel offset inside the colour table", patched(10, 54, 4)},
        {"unknown header size", patched(14, 64, 4)},
        {"longer header pushing the table over the pixels", patched(14, 124, 4)},
        {"zero width", patched(18, 0, 4)},
        {"negative width", patched(18, 0xFFFFFFF3u, 4)},
        {"zero height", patched(22, 0, 4)},
        {"most negative height", patched(22, 0x80000000u, 4)},
        {"rows beyond the file", patched(22, 8, 4)},
        {"two planes", patched(26, 2, 2)},
        {"12 bits per pixel", patched(28, 12, 2)},
        {"bit fields at 8 bits", patched(30, BI_BITFIELDS, 4)},
        {"run-length encoding stored top-down", [&] {
             QByteArray data = FixtureBytes("rle8.bmp");
             data.replace(22, 4, QByteArray("\xF9\xFF\xFF\xFF", 4)); // height -7
             return data;
         }()},
        {"run-length encoding without its end", FixtureBytes("rle8.bmp").chopped(40)},
        {"cut inside the colour table", good.left(14 + 40 + 100)},
        {"cut inside the header", good.left(30)},
        {"empty", QByteArray()},
    };
    for (const auto &c : cases) {
        CDib dib;
        EXPECT_FALSE(dib.LoadFromBytes(c.data)) << c.what;
    }
    // The unpatched file must load, or the refusals above would prove nothing about the patches.
    CDib dib;
    EXPECT_TRUE(dib.LoadFromBytes(good));
}

// Any bytes at all: refused or read, never a crash or a read past the data
// (meaningful under the sanitizer build).
TEST(Dib, SurvivesMutatedFiles)
{
    // The fixed seed gives the same mutations on each run, so a failing round can be repeated.
    std::mt19937 random(20261216);
    const std::vector<QByteArray> seeds = {FixtureBytes("bpp1.bmp"), FixtureBytes("bpp4-topdown.bmp"),
                                           FixtureBytes("bpp8.bmp"), FixtureBytes("bpp24.bmp"),
                                           FixtureBytes("bpp32-v5.bmp")};
    int loaded = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray data = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // Mostly the headers, sometimes the colour table and pixels.
            const qsizetype span = random() % 3 == 0 ? data.size() : std::min<qsizetype>(data.size(), 70);
            const int pos = static_cast<int>(random() % span);
            data[pos] = static_cast<char>(random());
        }
        // Cutting comes after the edits, whose positions were drawn for the full length. The new
        // size is between 0 and size - 1, so even an empty array can occur.
        if (random() % 4 == 0)
            data.truncate(static_cast<int>(random() % data.size()));
        CDib dib;
        if (dib.LoadFromBytes(data)) {
            ++loaded;
            EXPECT_FALSE(dib.Image().isNull());
            EXPECT_LE(dib.m_nColors, 256u);
        }
    }
    EXPECT_GT(loaded, 0); // the mutations are not all fatal: the decoding paths ran too
}

TEST(Dib, CopyHasItsOwnIdenticalPixels)
{
    CDib source;
    ASSERT_TRUE(source.Load(Fixture("bpp4.bmp")));
    CDib copy(source);
    EXPECT_EQ(copy.Image(), source.Image());
    EXPECT_EQ(copy.m_nColors, source.m_nColors);
    ASSERT_NE(copy.m_pbmi, source.m_pbmi);
    EXPECT_EQ(copy.m_pbmi->bmiHeader.biBitCount, 4);

    // What the style bar does to its copy (a white key colour) leaves the source alone.
    const QImage before = source.Image();
    QImage altered = copy.Image();
    altered.fill(Qt::white);
    EXPECT_EQ(source.Image(), before);

    // Copying an empty object must work, and assigning one over a loaded object has to drop the
    // old picture.
    CDib empty;
    CDib emptyCopy(empty);
    EXPECT_TRUE(emptyCopy.IsEmpty());
    copy = empty;
    EXPECT_TRUE(copy.IsEmpty());
}

} // namespace

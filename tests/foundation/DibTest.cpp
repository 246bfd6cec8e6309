#include "TestSupport.h"

#include "controls/Dib.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Compares every pixel with the reference picture the bitmap was written from.
void ExpectPixels(const CDib &dib, const std::string &reference, const std::string &label)
{
    const QImage expected = QImage(Fixture(reference)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << reference;
    const QImage &actual = dib.Image();
    ASSERT_EQ(actual.format(), QImage::Format_RGB32) << label;
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << label << " at " << x << "," << y;
}

TEST(Dib, ReadsEveryDepthInBothRowOrders)
{
    const struct {
        const char *file;
        const char *reference;
        int bitCount;
        UINT colors;
        int headerHeight;
    } cases[] = {
        {"bpp1.bmp", "two.ppm", 1, 2, 7},       {"bpp1-topdown.bmp", "two.ppm", 1, 2, -7},
        {"bpp4.bmp", "sixteen.ppm", 4, 16, 7},  {"bpp4-topdown.bmp", "sixteen.ppm", 4, 16, -7},
        {"bpp8.bmp", "many.ppm", 8, 256, 7},    {"bpp8-topdown.bmp", "many.ppm", 8, 256, -7},
        {"bpp24.bmp", "true.ppm", 24, 0, 7},    {"bpp24-topdown.bmp", "true.ppm", 24, 0, -7},
        {"bpp32.bmp", "true.ppm", 32, 0, 7},    {"bpp32-topdown.bmp", "true.ppm", 32, 0, -7},
        {"bpp32-v5.bmp", "true.ppm", 32, 0, 7}, // 124-byte header, BI_BITFIELDS
    };
    for (const auto &c : cases) {
        CDib dib;
        ASSERT_TRUE(dib.Load(Fixture(c.file))) << c.file;
        ASSERT_NE(dib.m_pbmi, nullptr);
        const BITMAPINFOHEADER &h = dib.m_pbmi->bmiHeader;
        EXPECT_EQ(h.biSize, 40u) << c.file;
        EXPECT_EQ(h.biWidth, 13) << c.file;
        EXPECT_EQ(h.biHeight, c.headerHeight) << c.file;
        EXPECT_EQ(h.biBitCount, c.bitCount) << c.file;
        EXPECT_EQ(dib.m_nColors, c.colors) << c.file;
        EXPECT_EQ(dib.m_pbmi->bmiColors.size(), c.colors) << c.file;
        EXPECT_EQ(dib.Width(), 13);
        EXPECT_EQ(dib.Height(), 7);
        ExpectPixels(dib, c.reference, c.file);
    }
}

TEST(Dib, RefusesBrokenFilesAndStaysEmpty)
{
    for (const char *name : {"bad-truncated.bmp", "bad-rle8.bmp", "bad-oversized.bmp", "bad-not-a-bitmap.bmp",
                             "no-such-file.bmp"}) {
        CDib dib;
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
    auto patched = [&](int offset, std::uint32_t value, int bytes) {
        QByteArray data = good;
        for (int i = 0; i < bytes; ++i)
            data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return data;
    };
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
        {"16 bits per pixel", patched(28, 16, 2)},
        {"bit fields below 32 bits", patched(30, BI_BITFIELDS, 4)},
        {"cut inside the colour table", good.left(14 + 40 + 100)},
        {"cut inside the header", good.left(30)},
        {"empty", QByteArray()},
    };
    for (const auto &c : cases) {
        CDib dib;
        EXPECT_FALSE(dib.LoadFromBytes(c.data)) << c.what;
    }
    CDib dib;
    EXPECT_TRUE(dib.LoadFromBytes(good));
}

// Any bytes at all: refused or read, never a crash or a read past the data
// (meaningful under the sanitizer build).
TEST(Dib, SurvivesMutatedFiles)
{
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

    CDib empty;
    CDib emptyCopy(empty);
    EXPECT_TRUE(emptyCopy.IsEmpty());
    copy = empty;
    EXPECT_TRUE(copy.IsEmpty());
}

} // namespace

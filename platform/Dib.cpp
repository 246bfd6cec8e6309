#include "platform/Dib.h"

#include <QFile>

#include <algorithm>
#include <bit>

namespace
{

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// Patterns are 16 x 16; these bounds only keep a hostile header from asking
// for gigabytes. The file-size check below comes first anyway.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
constexpr std::int64_t kMaxDimension = 32767;
constexpr std::int64_t kMaxPixels = 16 * 1024 * 1024;

// Little-endian reads from a block whose bounds the caller has checked.
std::uint16_t U16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Header sizes written by the system's bitmap writers over the years, all
// starting with the 40-byte BITMAPINFOHEADER.
bool KnownHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One colour channel of a 32-bit BI_BITFIELDS pixel: a run of set bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    bool Set(std::uint32_t m)
    {
        if (m == 0)
            return false;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
        mask = m;
        return (m >> shift) == ((bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u)); // contiguous
    }
    int Value(std::uint32_t pixel) const
    {
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<int>(v >> (bits - 8));
        return static_cast<int>(v * 255u / ((1u << bits) - 1u));
    }
};

// Run-length encoded pixels (BI_RLE8, BI_RLE4) into one colour index per
// pixel, bottom row first. Pairs of a count and a value repeat the value (for
// 4 bits, its two halves by turns); a zero count starts an escape: end of
// line, end of picture, a jump right and up, or a literal run. Pixels the
// codes never reach stay index 0; what falls outside the picture is dropped.
// False when the data ends before the picture is complete.
bool DecodeRle(const std::uint8_t *src, std::uint64_t length, int bpp, int width, int height,
               std::vector<std::uint8_t> &indices)
{
    indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::int64_t x = 0;
    std::int64_t y = 0;
    // The i-th pixel of a run that starts at x; runs past the right edge
    // cost nothing.
    const auto put = [&](int i, std::uint8_t index) {
        if (x + i < width)
            indices[static_cast<std::size_t>(y * width + x + i)] = index;
    };
    const auto visible = [&](int count) { return static_cast<int>(std::clamp<std::int64_t>(width - x, 0, count)); };
    std::uint64_t at = 0;
    while (y < height) {
        if (at + 2 > length)
            return false;
        const std::uint8_t count = src[at];
        const std::uint8_t value = src[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0, n = visible(count); i < n; ++i)
                put(i, bpp == 8 ? value : static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F));
            x += count;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of picture
            return true;
        case 2: // jump
            if (at + 2 > length)
                return false;
            x += src[at];
            y += src[at + 1];
            at += 2;
            break;
        default: { // `value` literal pixels, padded to a whole number of words
            const std::uint64_t bytes = bpp == 8 ? value : (value + 1u) / 2u;
            if (at + bytes > length)
                return false;
            for (int i = 0, n = visible(value); i < n; ++i) {
                const std::uint8_t byte = src[at + static_cast<std::uint64_t>(bpp == 8 ? i : i / 2)];
                put(i, bpp == 8 ? byte : static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F));
            }
            x += value;
            at += bytes + (bytes % 2);
            break;
        }
        }
    }
    return true;
}

} // namespace

CDib::CDib(const CDib &src) : m_nColors(src.m_nColors), m_image(src.m_image)
{
    if (src.m_pbmi)
        m_pbmi = std::make_unique<BITMAPINFO>(*src.m_pbmi);
}

CDib &CDib::operator=(const CDib &src)
{
    if (this != &src) {
        m_pbmi = src.m_pbmi ? std::make_unique<BITMAPINFO>(*src.m_pbmi) : nullptr;
        m_nColors = src.m_nColors;
        m_image = src.m_image;
    }
    return *this;
}

CDib::~CDib()
{
    Clear();
}

void CDib::Clear()
{
    m_pbmi.reset();
    m_nColors = 0;
    m_image = QImage();
}

int CDib::Width() const
{
    return m_image.width();
}

int CDib::Height() const
{
    return m_image.height();
}

BOOL CDib::Load(const QString &path)
{
    Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return FALSE;
    return LoadFromBytes(file.read(kMaxFileSize + 1));
}

BOOL CDib::LoadFromBytes(const QByteArray &bytes)
{
    Clear();
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::uint64_t size = static_cast<std::uint64_t>(bytes.size());
    if (size < kFileHeaderSize + kInfoHeaderSize || data[0] != 'B' || data[1] != 'M')
        return FALSE;

    const std::uint64_t pixelOffset = U32(data + 10);
    const std::uint8_t *ih = data + kFileHeaderSize;
    auto info = std::make_unique<BITMAPINFO>();
    BITMAPINFOHEADER &h = info->bmiHeader;
    h.biSize = U32(ih);
    h.biWidth = static_cast<std::int32_t>(U32(ih + 4));
    h.biHeight = static_cast<std::int32_t>(U32(ih + 8));
    h.biPlanes = U16(ih + 12);
    h.biBitCount = U16(ih + 14);
    h.biCompression = U32(ih + 16);
    h.biSizeImage = U32(ih + 20);
    h.biXPelsPerMeter = static_cast<std::int32_t>(U32(ih + 24));
    h.biYPelsPerMeter = static_cast<std::int32_t>(U32(ih + 28));
    h.biClrUsed = U32(ih + 32);
    h.biClrImportant = U32(ih + 36);

    if (!KnownHeaderSize(h.biSize) || kFileHeaderSize + h.biSize > size || h.biPlanes != 1)
        return FALSE;
    const int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return FALSE;
    // Bit fields at 16 and 32 bits per pixel; run-length encoding of 4 and 8
    // bit pictures, which are always stored bottom-up.
    const bool bitfields = h.biCompression == BI_BITFIELDS;
    const bool rle = (h.biCompression == BI_RLE8 && bpp == 8) || (h.biCompression == BI_RLE4 && bpp == 4);
    if (!(h.biCompression == BI_RGB || (bitfields && (bpp == 16 || bpp == 32)) || rle))
        return FALSE;

    const std::int64_t width = h.biWidth;
    const std::int64_t height = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
    const bool topDown = h.biHeight < 0;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        width * height > kMaxPixels || (rle && topDown))
        return FALSE;

    // What follows the header: the three masks of BI_BITFIELDS when the
    // header is too short to hold them, then the colour table. 16 bits
    // without bit fields are 5 bits each of red, green and blue.
    std::uint64_t tableOffset = kFileHeaderSize + h.biSize;
    Channel red, green, blue;
    if (bitfields) {
        const std::uint64_t masksAt = kFileHeaderSize + kInfoHeaderSize;
        if (masksAt + 12 > size)
            return FALSE;
        if (!red.Set(U32(data + masksAt)) || !green.Set(U32(data + masksAt + 4)) ||
            !blue.Set(U32(data + masksAt + 8)))
            return FALSE;
        if (bpp == 16 && ((red.mask | green.mask | blue.mask) >> 16) != 0)
            return FALSE;
        if (h.biSize == kInfoHeaderSize)
            tableOffset += 12;
    } else if (bpp == 16) {
        red.Set(0x7C00);
        green.Set(0x03E0);
        blue.Set(0x001F);
    }
    UINT colorCount = 0;
    if (bpp <= 8) {
        const std::uint32_t maxColors = 1u << bpp;
        colorCount = (h.biClrUsed == 0 || h.biClrUsed > maxColors) ? maxColors : h.biClrUsed;
        if (tableOffset + 4ull * colorCount > size)
            return FALSE;
        info->bmiColors.resize(colorCount);
        for (UINT i = 0; i < colorCount; ++i) {
            const std::uint8_t *q = data + tableOffset + 4ull * i;
            info->bmiColors[i] = RGBQUAD{q[0], q[1], q[2], q[3]};
        }
        tableOffset += 4ull * colorCount;
    }

    // The pixel rows must lie wholly inside the file, after the header and
    // table, before anything is allocated for them. Encoded rows hold at
    // most 255 pixels for every two bytes.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
    if (pixelOffset < tableOffset || pixelOffset > size)
        return FALSE;
    if (rle ? static_cast<std::uint64_t>(width * height) > (size - pixelOffset) * 255
            : stride * static_cast<std::uint64_t>(height) > size - pixelOffset)
        return FALSE;

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull())
        return FALSE;
    const std::vector<RGBQUAD> &colors = info->bmiColors;
    const auto indexed = [&](std::uint32_t index) -> QRgb {
        if (index >= colors.size())
            return qRgb(0, 0, 0);
        return qRgb(colors[index].rgbRed, colors[index].rgbGreen, colors[index].rgbBlue);
    };
    if (rle) {
        std::vector<std::uint8_t> indices;
        if (!DecodeRle(data + pixelOffset, size - pixelOffset, bpp, static_cast<int>(width),
                       static_cast<int>(height), indices))
            return FALSE;
        for (int y = 0; y < height; ++y) {
            auto *dst = reinterpret_cast<QRgb *>(image.scanLine(static_cast<int>(height) - 1 - y));
            for (int x = 0; x < width; ++x)
                dst[x] = indexed(indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(x)]);
        }
    }
    for (std::int64_t row = 0; row < height && !rle; ++row) {
        const std::uint8_t *src = data + pixelOffset + stride * static_cast<std::uint64_t>(row);
        const int y = static_cast<int>(topDown ? row : height - 1 - row);
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (std::int64_t x = 0; x < width; ++x) {
            switch (bpp) {
            case 1:
                dst[x] = indexed((src[x / 8] >> (7 - x % 8)) & 1u);
                break;
            case 4:
                dst[x] = indexed((src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu);
                break;
            case 8:
                dst[x] = indexed(src[x]);
                break;
            case 16: {
                const std::uint32_t pixel = U16(src + 2 * x);
                dst[x] = qRgb(red.Value(pixel), green.Value(pixel), blue.Value(pixel));
                break;
            }
            case 24:
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                break;
            default: { // 32
                const std::uint32_t pixel = U32(src + 4 * x);
                dst[x] = bitfields ? qRgb(red.Value(pixel), green.Value(pixel), blue.Value(pixel))
                                   : qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
                break;
            }
            }
        }
    }

    h.biSize = kInfoHeaderSize;
    m_pbmi = std::move(info);
    m_nColors = colorCount;
    m_image = std::move(image);
    return TRUE;
}

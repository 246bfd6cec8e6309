/*
 * Decodes an uncompressed bitmap file into a 32-bit QImage and keeps its header and colour table
 * beside it. Load reads the file and passes the bytes to LoadFromBytes, which checks the headers,
 * the table and the extent of the pixel rows, in that order, before converting anything. Both
 * start with Clear and the members are set only at the very end, so a failed load leaves the
 * object empty, without its former picture.
 */
#include "controls/Dib.h"

#include <QFile>

#include <bit>

namespace
{

// Sizes of the headers as stored in the file. Fields are read by byte offset, so structure padding
// and alignment do not matter.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// Patterns are 16 x 16; these bounds only keep a hostile header from asking
// for gigabytes. The file-size check below comes first anyway.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
constexpr std::int64_t kMaxDimension = 32767;
// Limits the area as well as the sides: 4096 x 4096 just fits, while 32767 x 32767 passes the side
// limit but not this one.
constexpr std::int64_t kMaxPixels = 16 * 1024 * 1024;

// Little-endian reads from a block whose bounds the caller has checked.
std::uint16_t U16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t *p)
{
    // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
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

    // Fails for an empty mask or one with gaps. 0x00FF0000 gives shift 16 and 8 bits. The members
    // are already set when the gap test fails, so the channel must not be used then.
    bool Set(std::uint32_t m)
    {
        if (m == 0)
            return false;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
        mask = m;
        // 0x00F0F000 has 8 bits set but shifts down to 0xF0F, not 0xFF, and is refused. All 32
        // bits are a separate case because shifting by 32 is undefined.
        return (m >> shift) == ((bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u)); // contiguous
    }
    // Scales to 0..255. Wide channels keep their top 8 bits; narrow ones are stretched, so in 5
    // bits 31 becomes 255 and 16 becomes 131. Needs a successful Set, since zero bits would divide
    // by zero.
    int Value(std::uint32_t pixel) const
    {
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<int>(v >> (bits - 8));
        return static_cast<int>(v * 255u / ((1u << bits) - 1u));
    }
};

} // namespace

// The header block is uniquely owned and has to be duplicated; the QImage shares its pixels until
// one copy is written to.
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

// The empty state: no header block, no colours and a null image, whose width and height are 0.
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
    // The read is bounded too, in case the file delivers more than the size it reported.
    return LoadFromBytes(file.read(kMaxFileSize + 1));
}

BOOL CDib::LoadFromBytes(const QByteArray &bytes)
{
    Clear();
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::uint64_t size = static_cast<std::uint64_t>(bytes.size());
    // The length test comes first: it covers these two bytes and every header field read below, up
    // to offset 53.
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
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return FALSE;
    const bool bitfields = h.biCompression == BI_BITFIELDS;
    // Other compressions are refused because the row loop relies on every row having the same
    // length in bytes.
    if (!(h.biCompression == BI_RGB || (bitfields && bpp == 32)))
        return FALSE;

    const std::int64_t width = h.biWidth;
    // Widened before negating, since the lowest 32-bit value has no positive counterpart. A
    // negative height means that the top row comes first.
    const std::int64_t height = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
    const bool topDown = h.biHeight < 0;
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        width * height > kMaxPixels)
        return FALSE;

    // What follows the header: the three masks of BI_BITFIELDS when the
    // header is too short to hold them, then the colour table.
    std::uint64_t tableOffset = kFileHeaderSize + h.biSize;
    Channel red, green, blue;
    if (bitfields) {
        // The masks start at offset 54 for every accepted header size. Only after a 40-byte header
        // do they take extra room, moving the table from 54 to 66.
        const std::uint64_t masksAt = kFileHeaderSize + kInfoHeaderSize;
        if (masksAt + 12 > size)
            return FALSE;
        if (!red.Set(U32(data + masksAt)) || !green.Set(U32(data + masksAt + 4)) ||
            !blue.Set(U32(data + masksAt + 8)))
            return FALSE;
        if (h.biSize == kInfoHeaderSize)
            tableOffset += 12;
    }
    UINT colorCount = 0;
    if (bpp <= 8) {
        const std::uint32_t maxColors = 1u << bpp;
        // Zero stands for a full table, and larger counts are cut to it: at 4 bits, 0 and 300 both
        // give 16, while 10 stays 10.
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
    // table, before anything is allocated for them.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
    // Rows are padded to 4 bytes: 10 pixels at 24 bits need 30 bytes and take 32. The offset is
    // compared with size before the subtraction, which would otherwise wrap around.
    if (pixelOffset < tableOffset || pixelOffset > size ||
        stride * static_cast<std::uint64_t>(height) > size - pixelOffset)
        return FALSE;

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull())
        return FALSE;
    const std::vector<RGBQUAD> &colors = info->bmiColors;
    const auto indexed = [&](std::uint32_t index) -> QRgb {
        // A shortened table can be smaller than the pixel values allow: with 10 colours, index 12
        // becomes black.
        if (index >= colors.size())
            return qRgb(0, 0, 0);
        return qRgb(colors[index].rgbRed, colors[index].rgbGreen, colors[index].rgbBlue);
    };
    for (std::int64_t row = 0; row < height; ++row) {
        const std::uint8_t *src = data + pixelOffset + stride * static_cast<std::uint64_t>(row);
        // Rows normally run from the bottom up: in a 16-row picture the first stored row lands at
        // y = 15.
        const int y = static_cast<int>(topDown ? row : height - 1 - row);
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (std::int64_t x = 0; x < width; ++x) {
            switch (bpp) {
            case 1:
                // The highest bit is the leftmost pixel: x = 9 is bit 6 of the second byte.
                dst[x] = indexed((src[x / 8] >> (7 - x % 8)) & 1u);
                break;
            case 4:
                // Even columns are in the high half of the byte, odd ones in the low half.
                dst[x] = indexed((src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu);
                break;
            case 8:
                dst[x] = indexed(src[x]);
                break;
            case 24:
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                break;
            default: { // 32
                const std::uint32_t pixel = U32(src + 4 * x);
                // Without masks the bytes are blue, green, red, and the fourth is ignored; qRgb
                // makes every pixel opaque.
                dst[x] = bitfields ? qRgb(red.Value(pixel), green.Value(pixel), blue.Value(pixel))
                                   : qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
                break;
            }
            }
        }
    }

    // Only the 40-byte part of a longer header is kept, so its size field is made to match. The
    // other fields stay as read, including a negative height.
    h.biSize = kInfoHeaderSize;
    m_pbmi = std::move(info);
    m_nColors = colorCount;
    m_image = std::move(image);
    return TRUE;
}

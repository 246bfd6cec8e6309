#pragma once

// A bitmap read from a Windows ".bmp" file, kept with a copy of the file's
// header and colour table. The program's pattern bitmaps are CDib objects.
//
// Read here: a BITMAPINFOHEADER (or one of its longer successors) with 1, 4,
// 8, 16, 24 or 32 bits per pixel, rows stored bottom-up or top-down,
// uncompressed (BI_RGB; BI_BITFIELDS for 16 and 32 bits per pixel) or
// run-length encoded (BI_RLE4, BI_RLE8, bottom-up). Anything else - another
// compression, truncated, larger than the file can hold, or not a bitmap at
// all - is refused, and nothing a file holds can make the reader read past
// its data or allocate more than the file justifies.

#include "platform/WinTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct BITMAPINFOHEADER {
    DWORD biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // negative for a bitmap stored top-down
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};

struct RGBQUAD {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
};

// The header followed by its colour table (empty above 8 bits per pixel).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    std::vector<RGBQUAD> bmiColors;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

class CDib
{
public:
    CDib() = default;
    // A copy has its own header, colour table and pixels.
    CDib(const CDib &src);
    CDib &operator=(const CDib &src);
    virtual ~CDib();

    // Reads a ".bmp" file. On failure the object is left empty.
    BOOL Load(const QString &path);
    // The same from a file's bytes already in memory.
    BOOL LoadFromBytes(const QByteArray &bytes);

    bool IsEmpty() const { return m_pbmi == nullptr; }
    // The size in pixels (the header's height is negative for top-down files).
    int Width() const;
    int Height() const;
    // The pixels, top row first, as opaque 32-bit colours; null when empty.
    const QImage &Image() const { return m_image; }

    // The file's header (biSize reduced to the 40 bytes kept) and colour
    // table; null when empty.
    std::unique_ptr<BITMAPINFO> m_pbmi;
    // Entries in the colour table: 0 above 8 bits per pixel.
    UINT m_nColors = 0;

private:
    void Clear();

    QImage m_image;
};

#pragma once

// A small white canvas with the drawing layer on it, and ways to look at
// its pixels: as the set of changed pixels, or as rows of characters.

#include "platform/GdiCanvas.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gditest
{

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kGrey = RGB(128, 128, 128);

using Pixel = std::pair<int, int>; // x, y
using PixelSet = std::set<Pixel>;

struct Paper {
    QImage image;
    vgdi::GdiCanvas dc;

    Paper(int width, int height, COLORREF fill = kWhite)
        : image(width, height, QImage::Format_RGB32), dc(&image)
    {
        image.fill(vgdi::RgbFromColorref(fill));
    }

    COLORREF At(int x, int y) const { return dc.GetPixel(x, y); }

    // Every pixel whose colour is not `background`.
    PixelSet Changed(COLORREF background = kWhite) const
    {
        PixelSet changed;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (At(x, y) != background)
                    changed.insert({x, y});
        return changed;
    }

    PixelSet WithColour(COLORREF colour) const
    {
        PixelSet found;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (At(x, y) == colour)
                    found.insert({x, y});
        return found;
    }

    // One character per pixel: '.' white, 'o' black, '#' red, 'g' green,
    // 'b' blue, 'y' yellow, 'c' cyan, 'm' magenta, '-' grey, '?' anything else.
    std::vector<std::string> Picture(const QRect &area) const
    {
        std::vector<std::string> rows;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            std::string row;
            for (int x = area.left(); x <= area.right(); ++x)
                row += Letter(At(x, y));
            rows.push_back(row);
        }
        return rows;
    }
    std::vector<std::string> Picture() const { return Picture(image.rect()); }

    static char Letter(COLORREF colour)
    {
        switch (colour) {
        case kWhite:
            return '.';
        case kBlack:
            return 'o';
        case kRed:
            return '#';
        case kGreen:
            return 'g';
        case kBlue:
            return 'b';
        case kYellow:
            return 'y';
        case kCyan:
            return 'c';
        case kMagenta:
            return 'm';
        case kGrey:
            return '-';
        default:
            return '?';
        }
    }
};

// Pixels x0..x1 x y0..y1 (inclusive, either order).
inline PixelSet Block(int x0, int y0, int x1, int y1)
{
    PixelSet pixels;
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
            pixels.insert({x, y});
    return pixels;
}

inline PixelSet Union(PixelSet a, const PixelSet &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

inline PixelSet Minus(PixelSet a, const PixelSet &b)
{
    for (const Pixel &p : b)
        a.erase(p);
    return a;
}

inline QRect Bounds(const PixelSet &pixels)
{
    QRect bounds;
    for (const Pixel &p : pixels)
        bounds |= QRect(p.first, p.second, 1, 1);
    return bounds;
}

} // namespace gditest

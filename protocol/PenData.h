#pragma once

// A participant's pen and brush record, and the small range type that keeps
// its current tool number in bounds.

#include "platform/WinTypes.h"

#include <QBrush>
#include <QPen>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vgdi
{
class GdiCanvas;
}

// An unsigned value kept within [m_nMin, m_nMax]. Comparisons look at the
// values only; stepping past either end wraps to the other end.
template <typename T> class CRange
{
public:
    CRange() = default;
    CRange(T min, T max, T value) : m_nMin(min), m_nMax(max), m_nValue(value) { m_nValue = Clamp(value); }
    CRange(const CRange &other) = default;
    virtual ~CRange() = default;

    // Takes the other's bounds, then its value clamped into them.
    CRange &operator=(const CRange &other)
    {
        m_nMax = other.m_nMax;
        m_nMin = other.m_nMin;
        m_nValue = Clamp(other.m_nValue);
        return *this;
    }
    CRange &operator=(T value)
    {
        m_nValue = Clamp(value);
        return *this;
    }

    bool operator!=(const CRange &other) const { return m_nValue != other.m_nValue; }
    bool operator<(const CRange &other) const { return m_nValue < other.m_nValue; }
    bool operator<=(const CRange &other) const { return m_nValue <= other.m_nValue; }
    bool operator>(const CRange &other) const { return !(*this <= other); }
    bool operator>=(const CRange &other) const { return !(*this < other); }
    bool operator==(const CRange &other) const { return !(*this != other); }

    CRange operator++(int)
    {
        CRange old(*this);
        ++*this;
        return old;
    }
    CRange &operator++()
    {
        Step(static_cast<T>(m_nValue + 1));
        return *this;
    }
    CRange operator--(int)
    {
        CRange old(*this);
        --*this;
        return old;
    }
    CRange &operator--()
    {
        Step(static_cast<T>(m_nValue - 1));
        return *this;
    }

    T GetValue() const { return m_nValue; }
    T Clamp(T v) const
    {
        if (v < m_nMin)
            return m_nMin;
        if (v > m_nMax)
            return m_nMax;
        return v;
    }

    T m_nMin = 0;
    T m_nMax = 0;
    T m_nValue = 0;

private:
    // One step to `v`: leaving the range at one end re-enters it at the other.
    void Step(T v)
    {
        if (v == static_cast<T>(m_nMin - 1))
            m_nValue = m_nMax;
        else if (v == static_cast<T>(m_nMax + 1))
            m_nValue = m_nMin;
        else
            m_nValue = Clamp(v);
    }
};

// The line part of the record: style, width (only x is used) and colour.
struct LOGPEN {
    struct Width {
        std::int32_t x = 1;
        std::int32_t y = 0;
    };
    UINT lopnStyle = PS_SOLID;
    Width lopnWidth;
    COLORREF lopnColor = 0;
};

// Tool command identifiers a pen record's tool range covers.
constexpr unsigned int kFirstToolId = 2000;
constexpr unsigned int kLastToolId = 2010;
constexpr unsigned int kDefaultToolId = 2004; // free line

// Line styles from this number on select pattern bitmap (style - 100).
constexpr UINT kPatternStyleBase = 100;

class CVPenData : public LOGPEN
{
public:
    // Size of the record's wire image (inside DPM_PENDAT and the participant record).
    static constexpr std::size_t kWireSize = 60;

    CVPenData() = default;
    CVPenData(const CVPenData &other);
    CVPenData &operator=(const CVPenData &other);
    virtual ~CVPenData() = default;

    // Pen and brushes as the drawing layer takes them. The swap flag puts the
    // secondary colour into pens and solid brushes, never into hatch lines.
    QPen MakePen() const;
    QBrush MakeSolidBrush() const;
    QBrush MakeHatchBrush(int hatch) const;
    QBrush MakeNullBrush() const;

    // Each sets the canvas's raster operation by the mask rule (when a canvas
    // is given) and returns what the record draws with, or nothing.
    std::optional<QPen> PreparePen(vgdi::GdiCanvas *canvas) const;
    std::optional<QBrush> PrepareBrush(vgdi::GdiCanvas *canvas) const;
    // The raster operation the mask rule gives (a pattern stamp sets it too).
    int RasterOp() const { return m_bMask ? R2_MASKPEN : R2_COPYPEN; }

    BOOL IsPattern() const { return lopnStyle >= kPatternStyleBase; }
    void ToggleSecondary() { m_bSecondary = !m_bSecondary; }
    void SetBrushStyle(UINT kind, int hatch);

    // The 60-byte wire image, little-endian. Reading goes through the
    // record's assignment, so the tool ends up inside the tool range.
    void WriteWire(std::uint8_t *out) const;
    void ReadWire(const std::uint8_t *in);

    COLORREF m_crSecondary = 0x00FFFFFF;
    UINT m_nBrushStyle = BS_SOLID;
    int m_nHatch = HS_HORIZONTAL;
    BOOL m_bSecondary = FALSE;
    CRange<unsigned int> m_tool{kFirstToolId, kLastToolId, kDefaultToolId};
    BOOL m_bPenMode = TRUE;
    BOOL m_bMask = FALSE;

private:
    COLORREF DrawColor() const { return m_bSecondary ? m_crSecondary : lopnColor; }
};

#include "protocol/PenData.h"

#include "platform/GdiCanvas.h"
#include "protocol/WireBytes.h"

using namespace vwire;

namespace {
// Offsets inside the 60-byte wire image. Bytes 0-3 and 36-39 are the
// headers of the record and of its tool range: written as zero, never read.
constexpr std::size_t kStyle = 4;
constexpr std::size_t kWidthX = 8;
constexpr std::size_t kWidthY = 12;
constexpr std::size_t kColor = 16;
constexpr std::size_t kSecondary = 20;
constexpr std::size_t kBrushStyle = 24;
constexpr std::size_t kHatch = 28;
constexpr std::size_t kSwap = 32;
constexpr std::size_t kToolMin = 40;
constexpr std::size_t kToolMax = 44;
constexpr std::size_t kTool = 48;
constexpr std::size_t kPenMode = 52;
constexpr std::size_t kMask = 56;

bool IsHatchCode(int hatch) { return hatch >= HS_HORIZONTAL && hatch <= HS_DIAGCROSS; }
} // namespace

CVPenData::CVPenData(const CVPenData &other) : LOGPEN(other)
{
    *this = other;
}

CVPenData &CVPenData::operator=(const CVPenData &other)
{
    if (this == &other)
        return *this;
    static_cast<LOGPEN &>(*this) = other;
    m_crSecondary = other.m_crSecondary;
    m_nBrushStyle = other.m_nBrushStyle;
    m_nHatch = other.m_nHatch;
    m_bSecondary = other.m_bSecondary;
    m_tool = other.m_tool;
    m_bPenMode = other.m_bPenMode;
    m_bMask = other.m_bMask;
    return *this;
}

QPen CVPenData::MakePen() const
{
    return vgdi::GdiPen(lopnStyle, lopnWidth.x, DrawColor());
}

QBrush CVPenData::MakeSolidBrush() const
{
    return vgdi::GdiSolidBrush(DrawColor());
}

QBrush CVPenData::MakeHatchBrush(int hatch) const
{
    return vgdi::GdiHatchBrush(hatch, lopnColor);
}

QBrush CVPenData::MakeNullBrush() const
{
    return vgdi::GdiNullBrush();
}

std::optional<QPen> CVPenData::PreparePen(vgdi::GdiCanvas *canvas) const
{
    if (!canvas)
        return std::nullopt;
    canvas->SetROP2(RasterOp());
    // Patterns are stamped, not drawn with a pen; a style the drawing layer
    // does not know (a peer may send any number) makes no pen either.
    if (lopnStyle > PS_NULL)
        return std::nullopt;
    return MakePen();
}

std::optional<QBrush> CVPenData::PrepareBrush(vgdi::GdiCanvas *canvas) const
{
    if (!canvas)
        return std::nullopt;
    canvas->SetROP2(RasterOp());
    if (m_nBrushStyle == BS_SOLID)
        return MakeSolidBrush();
    // A hatch code a peer made up gives no brush, as the code gives no hatch.
    if (m_nBrushStyle == BS_HATCHED && IsHatchCode(m_nHatch))
        return MakeHatchBrush(m_nHatch);
    return std::nullopt;
}

void CVPenData::SetBrushStyle(UINT kind, int hatch)
{
    if (kind == BS_SOLID) {
        m_nBrushStyle = BS_SOLID;
    } else if (kind == BS_HATCHED) {
        m_nBrushStyle = BS_HATCHED;
        m_nHatch = hatch;
    }
}

void CVPenData::WriteWire(std::uint8_t *out) const
{
    PutU32(out, 0);
    PutU32(out + kStyle, lopnStyle);
    PutI32(out + kWidthX, lopnWidth.x);
    PutI32(out + kWidthY, lopnWidth.y);
    PutU32(out + kColor, lopnColor);
    PutU32(out + kSecondary, m_crSecondary);
    PutU32(out + kBrushStyle, m_nBrushStyle);
    PutI32(out + kHatch, m_nHatch);
    PutI32(out + kSwap, m_bSecondary);
    PutU32(out + 36, 0);
    PutU32(out + kToolMin, m_tool.m_nMin);
    PutU32(out + kToolMax, m_tool.m_nMax);
    PutU32(out + kTool, m_tool.m_nValue);
    PutI32(out + kPenMode, m_bPenMode);
    PutI32(out + kMask, m_bMask);
}

void CVPenData::ReadWire(const std::uint8_t *in)
{
    CVPenData received;
    received.lopnStyle = GetU32(in + kStyle);
    received.lopnWidth.x = GetI32(in + kWidthX);
    received.lopnWidth.y = GetI32(in + kWidthY);
    received.lopnColor = GetU32(in + kColor);
    received.m_crSecondary = GetU32(in + kSecondary);
    received.m_nBrushStyle = GetU32(in + kBrushStyle);
    received.m_nHatch = GetI32(in + kHatch);
    received.m_bSecondary = GetI32(in + kSwap);
    // An inverted tool range holds no value at all; such a record keeps the
    // program's own range and only its tool number, clamped, is taken.
    const unsigned int toolMin = GetU32(in + kToolMin);
    const unsigned int toolMax = GetU32(in + kToolMax);
    if (toolMin <= toolMax) {
        received.m_tool.m_nMin = toolMin;
        received.m_tool.m_nMax = toolMax;
    }
    received.m_tool.m_nValue = GetU32(in + kTool);
    received.m_bPenMode = GetI32(in + kPenMode);
    received.m_bMask = GetI32(in + kMask);
    *this = received;
}

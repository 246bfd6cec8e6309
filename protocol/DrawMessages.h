#pragma once

// Drawing operations on the wire. Each carries only geometry and the
// sender's colour-swap flag; receivers replay it with their copy of the
// sender's pen record. Points travel as two signed 16-bit numbers.

#include "protocol/Messages.h"

#include <QPoint>

struct POINTS {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

// Widens with sign extension.
inline QPoint ToQPoint(POINTS pt)
{
    return QPoint(pt.x, pt.y);
}
// Keeps the low 16 bits of each coordinate, as the wire does.
inline POINTS ToPoints(QPoint pt)
{
    return POINTS{static_cast<std::int16_t>(pt.x()), static_cast<std::int16_t>(pt.y())};
}

class DPM_DRAWOPERATION : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;

    UINT GetSize() const override { return kSize; }
    void Reset() override { m_bSwap = FALSE; }
    // The operation was drawn with the sender's colours swapped.
    virtual void MarkSecondary() { m_bSwap = TRUE; }

    BOOL m_bSwap = FALSE;

protected:
    explicit DPM_DRAWOPERATION(std::uint8_t type) : DPM_MESSAGE(type) {}
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// The sender's whole pen record. The flag word is sent as zero and ignored.
class DPM_PENDAT : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 72;
    DPM_PENDAT() : DPM_DRAWOPERATION(DPMT_PENDAT) {}
    UINT GetSize() const override { return kSize; }

    CVPenData m_pen;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// First point of a free-hand stroke.
class DPM_FREELINEA : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 16;
    DPM_FREELINEA() : DPM_DRAWOPERATION(DPMT_FREELINEA) {}
    UINT GetSize() const override { return kSize; }

    POINTS m_pt;

protected:
    explicit DPM_FREELINEA(std::uint8_t type) : DPM_DRAWOPERATION(type) {}
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Next point of a free-hand stroke (codes 21 and 22).
class DPM_FREELINEB : public DPM_FREELINEA
{
public:
    explicit DPM_FREELINEB(std::uint8_t type = DPMT_FREELINEB) : DPM_FREELINEA(type) {}
};

// Two corners and the fill flag; on receipt the flag, not the code (23 or
// 24), decides whether the rectangle is filled.
class DPM_RECT : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 24;
    explicit DPM_RECT(std::uint8_t type = DPMT_RECTFILL) : DPM_DRAWOPERATION(type) {}
    UINT GetSize() const override { return kSize; }

    POINTS m_pt1;
    POINTS m_pt2;
    BOOL m_bFill = FALSE;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// As DPM_RECT: the bounding rectangle's corners (codes 25 and 26).
class DPM_ELLIPSE : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 24;
    explicit DPM_ELLIPSE(std::uint8_t type = DPMT_ELLIPSEFILL) : DPM_DRAWOPERATION(type) {}
    UINT GetSize() const override { return kSize; }

    POINTS m_pt1;
    POINTS m_pt2;
    BOOL m_bFill = FALSE;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

class DPM_FLOODFILL : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 16;
    DPM_FLOODFILL() : DPM_DRAWOPERATION(DPMT_FLOODFILL) {}
    UINT GetSize() const override { return kSize; }

    POINTS m_pt; // seed

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Text drawn on the canvas with its top-left corner at m_pt.
class DPM_STRING : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 68;
    static constexpr std::size_t kTextSize = 52; // at most 51 bytes of text

    DPM_STRING() : DPM_DRAWOPERATION(DPMT_STRING) {}
    UINT GetSize() const override { return kSize; }

    // Keeps at most 51 bytes of whole characters.
    void SetText(std::string_view text);
    std::string GetText() const;

    POINTS m_pt;
    char m_szText[kTextSize] = {};

protected:
    explicit DPM_STRING(std::uint8_t type) : DPM_DRAWOPERATION(type) {}
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Paints the whole canvas in the sender's secondary (erase) or primary colour.
class DPM_ERASEALL : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 16;
    DPM_ERASEALL() : DPM_DRAWOPERATION(DPMT_ERASEALL) {}
    UINT GetSize() const override { return kSize; }

    BOOL m_bUsePrimary = FALSE;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// A text with a point; the receiver only marks the point with the sender's name.
class DPM_SHOWMESSAGE : public DPM_STRING
{
public:
    DPM_SHOWMESSAGE() : DPM_STRING(DPMT_SHOWMESSAGE) {}
};

// Fills the whole canvas with one colour.
class DPM_COLORFILL : public DPM_DRAWOPERATION
{
public:
    static constexpr UINT kSize = 16;
    DPM_COLORFILL() : DPM_DRAWOPERATION(DPMT_COLORFILL) {}
    UINT GetSize() const override { return kSize; }

    COLORREF m_crColor = 0;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

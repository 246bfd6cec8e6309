/*
 * Converts message objects to and from their fixed-size wire blocks. Write clears the block,
 * stamps the type code and calls the class's WritePayload; Read goes straight to ReadPayload. Both
 * payload methods get the start of the block, so their offsets include the 8-byte header. The two
 * methods of a class must use the same offsets and stay within its kSize, since nothing here
 * checks bounds.
 */
#include "protocol/Messages.h"

#include "platform/Utf8.h"
#include "protocol/DrawMessages.h"
#include "protocol/WireBytes.h"

#include <cstring>

using namespace vwire;

namespace
{
// Two signed 16-bit numbers: a point, a window position or size.
void PutPair(std::uint8_t *out, std::int16_t first, std::int16_t second)
{
    PutI16(out, first);
    PutI16(out + 2, second);
}

// The references bind straight to the caller's fields, so these, the POINTS members included, must
// be exactly std::int16_t.
void GetPair(const std::uint8_t *in, std::int16_t &first, std::int16_t &second)
{
    first = GetI16(in);
    second = GetI16(in + 2);
}

void PutPoint(std::uint8_t *out, POINTS pt)
{
    PutPair(out, pt.x, pt.y);
}

POINTS GetPoint(const std::uint8_t *in)
{
    POINTS pt;
    GetPair(in, pt.x, pt.y);
    return pt;
}

// Rectangles and ellipses: two corners at 12 and 16, the fill flag at 20.
void PutBox(std::uint8_t *out, POINTS pt1, POINTS pt2, BOOL fill)
{
    PutPoint(out + 12, pt1);
    PutPoint(out + 16, pt2);
    PutI32(out + 20, fill);
}

// Expects the start of the block, as PutBox does, whereas GetPoint expects the address of the
// field itself.
void GetBox(const std::uint8_t *in, POINTS &pt1, POINTS &pt2, BOOL &fill)
{
    pt1 = GetPoint(in + 12);
    pt2 = GetPoint(in + 16);
    fill = GetI32(in + 20);
}
} // namespace

void DPM_MESSAGE::Write(std::uint8_t *out) const
{
    // Has to come before the other writes: it supplies the zeros for the reserved bytes, and
    // GetSize() is virtual, so it covers the derived class's whole block.
    std::memset(out, 0, GetSize());
    out[kTypeOffset] = m_nType;
    WritePayload(out);
}

std::vector<std::uint8_t> DPM_MESSAGE::Serialize() const
{
    std::vector<std::uint8_t> block(GetSize());
    Write(block.data());
    return block;
}

// Session, chat and control messages.

void DPM_PLAYERJOIN::WritePayload(std::uint8_t *out) const
{
    m_player.WriteWire(out + 8);
}

void DPM_PLAYERJOIN::ReadPayload(const std::uint8_t *block)
{
    m_player.ReadWire(block + 8);
}

// Repeats the member initialisers in the class, so a changed default has to be changed in both
// places.
void DPM_USERSTATECHANGED::Reset()
{
    m_bActive = TRUE;
    m_nFaceIcon = 0;
}

void DPM_USERSTATECHANGED::WritePayload(std::uint8_t *out) const
{
    PutI32(out + 8, m_bActive);
    PutI32(out + 12, m_nFaceIcon);
}

void DPM_USERSTATECHANGED::ReadPayload(const std::uint8_t *block)
{
    m_bActive = GetI32(block + 8);
    m_nFaceIcon = GetI32(block + 12);
}

// The member initialiser leaves the face empty; Reset fills in the default face. Called from a
// constructor, it is this class's Reset that runs, even for a derived object.
DPM_USERFONT::DPM_USERFONT() : DPM_MESSAGE(DPMT_USERFONT)
{
    Reset();
}

void DPM_USERFONT::Reset()
{
    vplatform::CopyToField(m_szFace, kFaceSize, CVPlayer::kDefaultFontFace);
    m_nSize = kDefaultSize;
}

BOOL DPM_USERFONT::SetFont(std::string_view face, int size)
{
    // Tested before anything is stored, so a refusal leaves face and size as they were. A face of
    // 31 bytes is taken, one of 32 is refused rather than cut.
    if (face.size() >= kFaceSize)
        return FALSE;
    vplatform::CopyToField(m_szFace, kFaceSize, face);
    m_nSize = size;
    return TRUE;
}

std::string DPM_USERFONT::GetFace() const
{
    return std::string(vplatform::FieldText(m_szFace, kFaceSize));
}

void DPM_USERFONT::WritePayload(std::uint8_t *out) const
{
    // The face takes bytes 8-39 whatever its length, which puts the size at 40-43 and ends the
    // block at 44.
    PutTextField(out + 8, m_szFace, kFaceSize);
    PutI32(out + 40, m_nSize);
}

void DPM_USERFONT::ReadPayload(const std::uint8_t *block)
{
    GetTextField(m_szFace, block + 8, kFaceSize);
    m_nSize = GetI32(block + 40);
}

// Chat has no payload methods: serializing one would give 16 bytes holding nothing but the type
// code.
void DPM_CHAT::Reset()
{
    m_strText.clear();
    m_idTarget = 0;
}

void DPM_KILLPLAYER::WritePayload(std::uint8_t *out) const
{
    PutU32(out + 8, m_dpid);
}

void DPM_KILLPLAYER::ReadPayload(const std::uint8_t *block)
{
    m_dpid = GetU32(block + 8);
}

void DPM_MOVEWND::WritePayload(std::uint8_t *out) const
{
    // For example, m_x = -5 and m_y = 300 become the bytes FB FF 2C 01 at 8-11.
    PutPair(out + 8, m_x, m_y);
}

void DPM_MOVEWND::ReadPayload(const std::uint8_t *block)
{
    GetPair(block + 8, m_x, m_y);
}

void DPM_RESIZEWND::WritePayload(std::uint8_t *out) const
{
    PutPair(out + 8, m_cx, m_cy);
}

void DPM_RESIZEWND::ReadPayload(const std::uint8_t *block)
{
    GetPair(block + 8, m_cx, m_cy);
}

void DPM_MOVEMOUSE::WritePayload(std::uint8_t *out) const
{
    PutPair(out + 8, m_x, m_y);
}

void DPM_MOVEMOUSE::ReadPayload(const std::uint8_t *block)
{
    GetPair(block + 8, m_x, m_y);
}

void DPM_SETTOOL::WritePayload(std::uint8_t *out) const
{
    PutU32(out + 8, m_nTool);
}

void DPM_SETTOOL::ReadPayload(const std::uint8_t *block)
{
    m_nTool = GetU32(block + 8);
}

void DPM_PING::WritePayload(std::uint8_t *out) const
{
    // The origin travels in the payload, so it still names who started the ping when the block
    // comes back from the other player.
    PutU32(out + 8, m_dpidOrigin);
}

void DPM_PING::ReadPayload(const std::uint8_t *block)
{
    m_dpidOrigin = GetU32(block + 8);
}

// Drawing operations: the flag word at 8-11, the class's fields from 12 on.

void DPM_DRAWOPERATION::WritePayload(std::uint8_t *out) const
{
    // Derived classes override this and must call it themselves. Without that call the flag would
    // go out as the zero left by Write.
    PutI32(out + 8, m_bSwap);
}

void DPM_DRAWOPERATION::ReadPayload(const std::uint8_t *block)
{
    m_bSwap = GetI32(block + 8);
}

void DPM_PENDAT::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    // The pen's offsets count from its own 60-byte image, which fills bytes 12-71 here; its tool
    // number, at 48 in the image, lands at 60.
    m_pen.WriteWire(out + 12);
}

void DPM_PENDAT::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    // ReadWire clamps the tool number: 3000 with a range of 2000-2010 is stored as 2010.
    m_pen.ReadWire(block + 12);
}

void DPM_FREELINEA::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    PutPoint(out + 12, m_pt);
}

void DPM_FREELINEA::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    m_pt = GetPoint(block + 12);
}

void DPM_RECT::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    PutBox(out, m_pt1, m_pt2, m_bFill);
}

void DPM_RECT::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    // The fill flag comes from the block, not from the type code, which CreateMessage keeps
    // separately in m_nType.
    GetBox(block, m_pt1, m_pt2, m_bFill);
}

void DPM_ELLIPSE::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    PutBox(out, m_pt1, m_pt2, m_bFill);
}

void DPM_ELLIPSE::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    GetBox(block, m_pt1, m_pt2, m_bFill);
}

void DPM_FLOODFILL::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    PutPoint(out + 12, m_pt);
}

void DPM_FLOODFILL::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    m_pt = GetPoint(block + 12);
}

void DPM_STRING::SetText(std::string_view text)
{
    vplatform::CopyToField(m_szText, kTextSize, text);
}

std::string DPM_STRING::GetText() const
{
    return std::string(vplatform::FieldText(m_szText, kTextSize));
}

void DPM_STRING::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    PutPoint(out + 12, m_pt);
    // The whole field is sent however short the text is, because the receiver expects one fixed
    // size for the class.
    PutTextField(out + 16, m_szText, kTextSize);
}

void DPM_STRING::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    m_pt = GetPoint(block + 12);
    GetTextField(m_szText, block + 16, kTextSize);
}

void DPM_ERASEALL::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    PutI32(out + 12, m_bUsePrimary);
}

void DPM_ERASEALL::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    m_bUsePrimary = GetI32(block + 12);
}

void DPM_COLORFILL::WritePayload(std::uint8_t *out) const
{
    DPM_DRAWOPERATION::WritePayload(out);
    // The colour goes out as one little-endian number, so pure red, 0x000000FF, becomes FF 00 00
    // 00.
    PutU32(out + 12, m_crColor);
}

void DPM_COLORFILL::ReadPayload(const std::uint8_t *block)
{
    DPM_DRAWOPERATION::ReadPayload(block);
    m_crColor = GetU32(block + 12);
}

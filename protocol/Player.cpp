/*
 * Copies a participant's record between objects and moves it to and from its fixed little-endian
 * wire form. WriteWire and ReadWire share one set of offsets, so a change to the layout has to
 * reach both. Text goes through FieldText and CopyToField on its way into a field, whether it
 * comes from another record, a font message or the wire.
 */
#include "protocol/Player.h"

#include "platform/Utf8.h"
#include "protocol/Messages.h"
#include "protocol/WireBytes.h"

using namespace vwire;

namespace
{
// Offsets inside the 172-byte participant record. Bytes 0-3 and 58-59 are
// padding of the record: written as zero, never read.
constexpr std::size_t kFaceIcon = 4;
constexpr std::size_t kName = 8;
constexpr std::size_t kDpid = 60;
constexpr std::size_t kPen = 64;
constexpr std::size_t kActive = 124;
constexpr std::size_t kFontFace = 128;
constexpr std::size_t kFontSize = 160;
constexpr std::size_t kLastX = 164;
constexpr std::size_t kLastY = 168;

void CopyField(char *to, const char *from, std::size_t size)
{
    vplatform::CopyToField(to, size, vplatform::FieldText(from, size));
}
} // namespace

// A 49-byte name is stored; one of 50 bytes is left out rather than shortened, and m_szName keeps
// its zero bytes.
CVPlayer::CVPlayer(std::string_view name, DPID id) : m_dpid(id)
{
    if (name.size() < kNameSize)
        vplatform::CopyToField(m_szName, kNameSize, name);
    vplatform::CopyToField(m_szFontFace, kFontFaceSize, kDefaultFontFace);
}

// Members start from their defaults and the assignment then fills them, so a field added to the
// class is copied only if operator= lists it.
CVPlayer::CVPlayer(const CVPlayer &other)
{
    *this = other;
}

CVPlayer &CVPlayer::operator=(const CVPlayer &other)
{
    if (this == &other)
        return *this;
    m_dpid = other.m_dpid;
    CopyField(m_szName, other.m_szName, kNameSize);
    m_nFaceIcon = other.m_nFaceIcon;
    m_pen = other.m_pen;
    m_ptLast = other.m_ptLast;
    m_bActive = other.m_bActive;
    CopyField(m_szFontFace, other.m_szFontFace, kFontFaceSize);
    m_nFontSize = other.m_nFontSize;
    return *this;
}

std::string CVPlayer::GetName() const
{
    return std::string(vplatform::FieldText(m_szName, kNameSize));
}

std::string CVPlayer::GetFontFace() const
{
    return std::string(vplatform::FieldText(m_szFontFace, kFontFaceSize));
}

void CVPlayer::ApplyFont(const DPM_USERFONT &message)
{
    CopyField(m_szFontFace, message.m_szFace, kFontFaceSize);
    m_nFontSize = message.m_nSize;
}

void CVPlayer::FillFontMessage(DPM_USERFONT &message) const
{
    message.SetFont(GetFontFace(), m_nFontSize);
}

void CVPlayer::WriteWire(std::uint8_t *out) const
{
    PutU32(out, 0);
    PutI32(out + kFaceIcon, m_nFaceIcon);
    PutTextField(out + kName, m_szName, kNameSize);
    // The name ends at 8 + 50 = 58 and the id starts at 60; zeroing the gap keeps old buffer
    // contents out of the record.
    out[58] = out[59] = 0;
    PutU32(out + kDpid, m_dpid);
    m_pen.WriteWire(out + kPen);
    PutI32(out + kActive, m_bActive);
    PutTextField(out + kFontFace, m_szFontFace, kFontFaceSize);
    PutI32(out + kFontSize, m_nFontSize);
    PutI32(out + kLastX, m_ptLast.x());
    PutI32(out + kLastY, m_ptLast.y());
}

// No length is passed: `in` must hold kWireSize bytes, the last field ending at 168 + 4 = 172.
void CVPlayer::ReadWire(const std::uint8_t *in)
{
    m_nFaceIcon = GetI32(in + kFaceIcon);
    GetTextField(m_szName, in + kName, kNameSize);
    m_dpid = GetU32(in + kDpid);
    m_pen.ReadWire(in + kPen);
    m_bActive = GetI32(in + kActive);
    GetTextField(m_szFontFace, in + kFontFace, kFontFaceSize);
    m_nFontSize = GetI32(in + kFontSize);
    m_ptLast = QPoint(GetI32(in + kLastX), GetI32(in + kLastY));
}

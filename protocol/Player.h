#pragma once

// One participant's record: who it is, how it draws, whether it is away.
// The same fields travel as the 172-byte participant record.

#include "platform/WinTypes.h"
#include "protocol/PenData.h"

#include <QPoint>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DPM_USERFONT;

class CVPlayer
{
public:
    static constexpr std::size_t kNameSize = 50;     // at most 49 bytes of name
    static constexpr std::size_t kFontFaceSize = 32; // at most 31 bytes of face
    static constexpr std::size_t kWireSize = 172;
    static constexpr const char *kDefaultFontFace = "FixedSys";
    static constexpr int kDefaultFontSize = 14;

    // A name of kNameSize bytes or more is not taken: the name stays empty.
    explicit CVPlayer(std::string_view name = {}, DPID id = 0);
    CVPlayer(const CVPlayer &other);
    CVPlayer &operator=(const CVPlayer &other);
    virtual ~CVPlayer() = default;

    std::string GetName() const;
    std::string GetFontFace() const;

    // Takes face and size from a font message.
    void ApplyFont(const DPM_USERFONT &message);
    // Hands this record's face and size to the message's SetFont.
    void FillFontMessage(DPM_USERFONT &message) const;

    // The participant record, little-endian. Reading goes through the
    // record's assignment: texts end inside their fields, the tool is clamped.
    void WriteWire(std::uint8_t *out) const;
    void ReadWire(const std::uint8_t *in);

    int m_nFaceIcon = 0;
    char m_szName[kNameSize] = {};
    DPID m_dpid = 0;
    CVPenData m_pen;
    BOOL m_bActive = TRUE;
    char m_szFontFace[kFontFaceSize] = {};
    int m_nFontSize = kDefaultFontSize;
    QPoint m_ptLast;
};

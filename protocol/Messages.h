#pragma once

// The wire messages. Every class has one fixed wire size; its block is
// bytes 0-3 reserved, byte 4 the type code, bytes 5-7 reserved, then the
// class's payload. Blocks are written and read field by field,
// little-endian; reserved bytes are written as zero and never read.

#include "platform/WinTypes.h"
#include "protocol/MessageTypes.h"
#include "protocol/Player.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 8;
    static constexpr std::size_t kTypeOffset = 4;

    explicit DPM_MESSAGE(std::uint8_t type = DPMT_MESSAGE) : m_nType(type) {}
    DPM_MESSAGE(const DPM_MESSAGE &) = default;
    DPM_MESSAGE &operator=(const DPM_MESSAGE &) = default;
    virtual ~DPM_MESSAGE() = default;

    virtual UINT GetSize() const { return kSize; }
    // Restores the class's default payload.
    virtual void Reset() {}

    // Writes the whole block, exactly GetSize() bytes, into `out`.
    void Write(std::uint8_t *out) const;
    std::vector<std::uint8_t> Serialize() const;
    // Takes the payload from `block`, which holds at least GetSize() bytes.
    // The type code is not taken: whoever picked the class from byte 4 sets it.
    void Read(const std::uint8_t *block) { ReadPayload(block); }

    std::uint8_t m_nType;

protected:
    // Each class writes and reads its own fields, after its parent's.
    virtual void WritePayload(std::uint8_t *) const {}
    virtual void ReadPayload(const std::uint8_t *) {}
};

// A participant's full record (its own record, announced to all).
class DPM_PLAYERJOIN : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 180;
    DPM_PLAYERJOIN() : DPM_MESSAGE(DPMT_PLAYERJOIN) {}
    UINT GetSize() const override { return kSize; }

    CVPlayer m_player;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

class DPM_USERSTATECHANGED : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 16;
    DPM_USERSTATECHANGED() : DPM_MESSAGE(DPMT_USERSTATECHANGED) {}
    UINT GetSize() const override { return kSize; }
    void Reset() override;

    BOOL m_bActive = TRUE;
    int m_nFaceIcon = 0;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// The sender's font for canvas text.
class DPM_USERFONT : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 44;
    static constexpr std::size_t kFaceSize = 32;
    static constexpr int kDefaultSize = 12;

    DPM_USERFONT();
    UINT GetSize() const override { return kSize; }
    void Reset() override;

    // A face of more than 31 bytes changes nothing (FALSE); otherwise face
    // and size are taken.
    virtual BOOL SetFont(std::string_view face, int size);
    std::string GetFace() const;

    char m_szFace[kFaceSize] = {};
    int m_nSize = kDefaultSize;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Chat text as it arrived through the session's chat service. Never on the
// wire; the size is that of the in-memory message.
class DPM_CHAT : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 16;
    DPM_CHAT() : DPM_MESSAGE(DPMT_CHAT) {}
    UINT GetSize() const override { return kSize; }
    void Reset() override;

    std::string m_strText;
    DPID m_idTarget = 0; // 0 = sent to all players, else the one player addressed
};

// The host tells one player to leave.
class DPM_KILLPLAYER : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;
    DPM_KILLPLAYER() : DPM_MESSAGE(DPMT_KILLPLAYER) {}
    UINT GetSize() const override { return kSize; }

    DPID m_dpid = 0; // the player who must leave

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Move the receiver's main window to (m_x, m_y), screen pixels.
class DPM_MOVEWND : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;
    DPM_MOVEWND() : DPM_MESSAGE(DPMT_MOVEWND) {}
    UINT GetSize() const override { return kSize; }

    std::int16_t m_x = 0;
    std::int16_t m_y = 0;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Give the receiver's main window the size m_cx x m_cy.
class DPM_RESIZEWND : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;
    DPM_RESIZEWND() : DPM_MESSAGE(DPMT_RESIZEWND) {}
    UINT GetSize() const override { return kSize; }

    std::int16_t m_cx = 0;
    std::int16_t m_cy = 0;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Glide the receiver's mouse cursor to (m_x, m_y), screen pixels.
class DPM_MOVEMOUSE : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;
    DPM_MOVEMOUSE() : DPM_MESSAGE(DPMT_MOVEMOUSE) {}
    UINT GetSize() const override { return kSize; }

    std::int16_t m_x = 0;
    std::int16_t m_y = 0;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Select a drawing tool (2000-2010) on the receiver.
class DPM_SETTOOL : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;
    DPM_SETTOOL() : DPM_MESSAGE(DPMT_SETTOOL) {}
    UINT GetSize() const override { return kSize; }

    UINT m_nTool = 0;

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

// Round-trip probe; the addressed player sends the same block back.
class DPM_PING : public DPM_MESSAGE
{
public:
    static constexpr UINT kSize = 12;
    DPM_PING() : DPM_MESSAGE(DPMT_PING) {}
    UINT GetSize() const override { return kSize; }
    void Reset() override { m_dpidOrigin = 0; }

    DPID m_dpidOrigin = 0; // the participant who started the ping

protected:
    void WritePayload(std::uint8_t *out) const override;
    void ReadPayload(const std::uint8_t *block) override;
};

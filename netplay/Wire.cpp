/*
 * Turns the service's messages into bytes and back. Writer appends fields to a string that starts
 * with a kind byte; Reader walks a buffer it does not own and must take the fields in the order
 * they were written. After one short read a Reader stays failed and yields only zeros or empty
 * values, so a decoder can read a row of fields and test Ok once. The search and refusal datagrams
 * have a fixed size and open with eight magic bytes instead of a kind.
 */
#include "netplay/Wire.h"

#include "platform/Utf8.h"

#include <cstring>

namespace netplay::wire
{

namespace
{
constexpr char kRequestMagic[8] = {'P', 'L', 'V', 'N', 'F', 'I', 'N', 'D'};
constexpr char kReplyMagic[8] = {'P', 'L', 'V', 'N', 'S', 'E', 'S', 'S'};
constexpr char kRefusalMagic[8] = {'P', 'L', 'V', 'N', 'F', 'U', 'L', 'L'};
// Taken from one array but used for all three, so the magics must keep the same length.
constexpr std::size_t kMagicSize = sizeof(kRequestMagic);

std::string Padded(const Writer &w, std::size_t size)
{
    // Writer's constructor always puts the kind first, so whichever kind an encoder names is
    // dropped here. The resize would also cut silently, so `size` must cover every field.
    std::string out = w.Data().substr(1); // these datagrams carry no kind byte
    out.resize(size, '\0');
    return out;
}
} // namespace

Writer &Writer::U8(std::uint8_t v)
{
    m_data.push_back(static_cast<char>(v));
    return *this;
}
Writer &Writer::U16(std::uint16_t v)
{
    // Low byte first: 0x1234 goes out as 34 12. U32 builds on this with its low half first.
    return U8(v & 0xFF).U8(v >> 8);
}
Writer &Writer::U32(std::uint32_t v)
{
    return U16(v & 0xFFFF).U16(v >> 16);
}
Writer &Writer::Guid(const GUID &g)
{
    U32(g.Data1).U16(g.Data2).U16(g.Data3);
    return Bytes(g.Data4, 8);
}
Writer &Writer::Text(std::string_view s)
{
    // Without this limit the length of a longer text would wrap in its 16-bit field, and the
    // reader would take the leftover bytes for the next fields.
    const std::string cut = vplatform::Utf8Truncate(s, 0xFFFF);
    U16(static_cast<std::uint16_t>(cut.size()));
    return Bytes(cut.data(), cut.size());
}
Writer &Writer::Bytes(const void *data, std::size_t size)
{
    m_data.append(static_cast<const char *>(data), size);
    return *this;
}
Writer &Writer::Session(const SessionInfo &info)
{
    // Reader::Session reads these in the same order; change both together.
    return Guid(info.instance).Guid(info.application).U32(info.flags).U32(info.maxPlayers).Text(info.name);
}

bool Reader::Take(void *out, std::size_t n)
{
    // A short read consumes nothing but fails the reader for good. The output is zeroed because U8
    // and Guid pass uninitialised variables and return them regardless.
    if (!m_ok || m_left < n) {
        m_ok = false;
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, m_p, n);
    m_p += n;
    m_left -= n;
    return true;
}
std::uint8_t Reader::U8()
{
    std::uint8_t v;
    Take(&v, 1);
    return v;
}
std::uint16_t Reader::U16()
{
    // Read in its own statement because C++ does not fix the order in which the operands of `|`
    // are evaluated; two calls in one expression could swap the bytes.
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
}
std::uint32_t Reader::U32()
{
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
}
GUID Reader::Guid()
{
    GUID g;
    g.Data1 = U32();
    g.Data2 = U16();
    g.Data3 = U16();
    Take(g.Data4, 8);
    return g;
}
std::string Reader::Text(std::size_t maxBytes)
{
    const std::uint16_t n = U16();
    // A length above `maxBytes` fails the whole reader instead of being shortened.
    if (!m_ok || m_left < n || n > maxBytes) {
        m_ok = false;
        return {};
    }
    std::string s(reinterpret_cast<const char *>(m_p), n);
    // All `n` bytes are consumed even if a zero byte shortens the result, so the next field starts
    // in the right place.
    m_p += n;
    m_left -= n;
    // A zero byte would cut the text short where it is shown; keep what
    // comes before it.
    s.resize(strnlen(s.c_str(), s.size()));
    return s;
}
SessionInfo Reader::Session()
{
    SessionInfo info;
    info.instance = Guid();
    info.application = Guid();
    info.flags = U32();
    info.maxPlayers = U32();
    info.name = Text(kMaxNameBytes);
    return info;
}
std::string_view Reader::Bytes(std::size_t n)
{
    if (!m_ok || m_left < n) {
        m_ok = false;
        return {};
    }
    // The view points into the caller's buffer and is valid only as long as that is.
    std::string_view bytes(reinterpret_cast<const char *>(m_p), n);
    m_p += n;
    m_left -= n;
    return bytes;
}
std::string_view Reader::Rest()
{
    // Empty here can mean a failed reader or simply nothing left; Ok tells them apart.
    if (!m_ok)
        return {};
    std::string_view rest(reinterpret_cast<const char *>(m_p), m_left);
    m_p += m_left;
    m_left = 0;
    return rest;
}

std::string EncodeEnumRequest(const EnumRequest &r)
{
    Writer w(Kind::JoinRequest);
    w.Bytes(kRequestMagic, kMagicSize).U16(r.version).U16(0).U32(r.nonce).Guid(r.application);
    return Padded(w, kEnumRequestSize);
}

std::string EncodeEnumReply(const EnumReply &r)
{
    Writer w(Kind::JoinRequest);
    w.Bytes(kReplyMagic, kMagicSize).U16(r.version).U16(0).U32(r.nonce);
    w.Guid(r.session.instance).Guid(r.session.application);
    w.U32(r.session.flags).U32(r.session.maxPlayers).U32(r.currentPlayers);
    const std::string name = vplatform::Utf8Truncate(r.session.name, kEnumNameBytes);
    // One length byte is enough for at most 63 name bytes. The fields before the name take 61, so
    // the longest name fills the 124-byte reply exactly.
    w.U8(static_cast<std::uint8_t>(name.size())).Bytes(name.data(), name.size());
    return Padded(w, kEnumReplySize);
}

bool LooksLikeServiceDatagram(const void *data, std::size_t size)
{
    // The size test comes first so that memcmp never reads past a short datagram.
    return size >= kMagicSize && (std::memcmp(data, kRequestMagic, kMagicSize) == 0 ||
                                  std::memcmp(data, kReplyMagic, kMagicSize) == 0 ||
                                  std::memcmp(data, kRefusalMagic, kMagicSize) == 0);
}

std::optional<EnumRequest> DecodeEnumRequest(const void *data, std::size_t size)
{
    if (size != kEnumRequestSize || std::memcmp(data, kRequestMagic, kMagicSize) != 0)
        return std::nullopt;
    Reader r(static_cast<const char *>(data) + kMagicSize, size - kMagicSize);
    EnumRequest req;
    req.version = r.U16();
    r.U16();
    req.nonce = r.U32();
    req.application = r.Guid();
    if (!r.Ok())
        return std::nullopt;
    return req;
}

std::optional<EnumReply> DecodeEnumReply(const void *data, std::size_t size)
{
    if (size != kEnumReplySize || std::memcmp(data, kReplyMagic, kMagicSize) != 0)
        return std::nullopt;
    Reader r(static_cast<const char *>(data) + kMagicSize, size - kMagicSize);
    EnumReply reply;
    reply.version = r.U16();
    r.U16();
    reply.nonce = r.U32();
    reply.session.instance = r.Guid();
    reply.session.application = r.Guid();
    reply.session.flags = r.U32();
    reply.session.maxPlayers = r.U32();
    reply.currentPlayers = r.U32();
    const std::uint8_t nameSize = r.U8();
    if (!r.Ok() || nameSize > kEnumNameBytes)
        return std::nullopt;
    // Always 63 bytes here, the name and its padding, so a `nameSize` that passed the check above
    // lies inside it.
    const std::string_view rest = r.Rest();
    const std::string name(rest.substr(0, nameSize));
    // `name` is a terminated copy, so c_str() ends the text at the first zero byte; the view
    // itself has no terminator.
    reply.session.name = vplatform::Utf8Truncate(std::string_view(name.c_str()), kEnumNameBytes);
    return reply;
}

std::string EncodeConnectRefusal(const ConnectRefusal &r)
{
    Writer w(Kind::JoinRefuse);
    w.Bytes(kRefusalMagic, kMagicSize).Bytes(r.connectId.data(), r.connectId.size()).U16(r.version);
    return Padded(w, kConnectRefusalSize);
}

std::optional<ConnectRefusal> DecodeConnectRefusal(const void *data, std::size_t size)
{
    if (size != kConnectRefusalSize || std::memcmp(data, kRefusalMagic, kMagicSize) != 0)
        return std::nullopt;
    Reader r(static_cast<const char *>(data) + kMagicSize, size - kMagicSize);
    ConnectRefusal refusal;
    const std::string_view id = r.Bytes(refusal.connectId.size());
    refusal.version = r.U16();
    if (!r.Ok())
        return std::nullopt;
    // Copied only after Ok, when `id` is sure to hold all four bytes; after a failed read it would
    // be empty.
    std::memcpy(refusal.connectId.data(), id.data(), id.size());
    return refusal;
}

} // namespace netplay::wire

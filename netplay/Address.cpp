#include "netplay/Address.h"
#include "netplay/RefCounted.h"

#include <new>

namespace netplay
{

namespace
{
constexpr std::uint32_t kAddressMagic = 0x44414B56; // "VKAD"
constexpr std::size_t kHeaderSize = 12;             // magic, total size, element count
constexpr std::size_t kElementHeaderSize = sizeof(GUID) + 4;
// Far beyond any real address; keeps a corrupt length from walking memory.
constexpr std::uint32_t kMaxBlockSize = 64 * 1024;

void Put32(unsigned char *p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}
std::uint32_t Get32(const unsigned char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class Lobby final : public RefCounted<IDirectPlayLobby3A>
{
public:
    HRESULT CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT *elements, DWORD count, void *address,
                                  DWORD *size) override
    {
        if (!size || (count > 0 && !elements))
            return DPERR_INVALIDPARAMS;
        for (DWORD i = 0; i < count; ++i)
            if (elements[i].dwDataSize > 0 && !elements[i].lpData)
                return DPERR_INVALIDPARAMS;
        const DWORD needed = CompoundAddressSize(elements, count);
        if (needed > kMaxBlockSize)
            return DPERR_INVALIDPARAMS;
        if (!address || *size < needed) {
            *size = needed;
            return DPERR_BUFFERTOOSMALL;
        }
        WriteCompoundAddress(elements, count, address);
        *size = needed;
        return DP_OK;
    }
};
} // namespace

DWORD CompoundAddressSize(const DPCOMPOUNDADDRESSELEMENT *elements, DWORD count)
{
    std::size_t size = kHeaderSize;
    for (DWORD i = 0; i < count; ++i)
        size += kElementHeaderSize + elements[i].dwDataSize;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

void WriteCompoundAddress(const DPCOMPOUNDADDRESSELEMENT *elements, DWORD count, void *out)
{
    auto *p = static_cast<unsigned char *>(out);
    Put32(p, kAddressMagic);
    Put32(p + 4, CompoundAddressSize(elements, count));
    Put32(p + 8, count);
    p += kHeaderSize;
    for (DWORD i = 0; i < count; ++i) {
        std::memcpy(p, &elements[i].guidDataType, sizeof(GUID));
        Put32(p + sizeof(GUID), elements[i].dwDataSize);
        p += kElementHeaderSize;
        if (elements[i].dwDataSize > 0)
            std::memcpy(p, elements[i].lpData, elements[i].dwDataSize);
        p += elements[i].dwDataSize;
    }
}

std::optional<ParsedAddress> ParseCompoundAddress(const void *block)
{
    if (!block)
        return std::nullopt;
    const auto *p = static_cast<const unsigned char *>(block);
    if (Get32(p) != kAddressMagic)
        return std::nullopt;
    const std::uint32_t total = Get32(p + 4);
    const std::uint32_t count = Get32(p + 8);
    if (total < kHeaderSize || total > kMaxBlockSize)
        return std::nullopt;
    ParsedAddress parsed;
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (total - at < kElementHeaderSize)
            return std::nullopt;
        GUID type;
        std::memcpy(&type, p + at, sizeof(GUID));
        const std::uint32_t dataSize = Get32(p + at + sizeof(GUID));
        at += kElementHeaderSize;
        if (dataSize > total - at)
            return std::nullopt;
        const char *data = reinterpret_cast<const char *>(p + at);
        if (type == DPAID_ServiceProvider && dataSize == sizeof(GUID))
            std::memcpy(&parsed.serviceProvider, data, sizeof(GUID));
        else if (type == DPAID_INet)
            parsed.hostText = std::string(data, strnlen(data, dataSize));
        at += dataSize;
    }
    return parsed;
}

IDirectPlayLobby3A *CreateLobby()
{
    return new (std::nothrow) Lobby();
}

} // namespace netplay

#pragma once

// The sealing of one connection's packets once its keys are agreed
// (KeyExchange.h): every packet is encrypted and authenticated with
// ChaCha20-Poly1305 under the key of its direction, its nonce the sender's
// packet counter. A receiver takes each counter once, within a window that
// lets unreliable packets arrive late or out of order; a packet that fails
// (forged, altered, replayed, from another connection, too old) is dropped
// and counted, never delivered.
//
// Layout: the mark byte, the counter's low 32 bits (little-endian; the
// receiver restores the rest from the highest it has taken), the sealed
// bytes and the 16-byte tag. Mark and counter are authenticated too.

#include "netplay/KeyExchange.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace netplay
{

class Seal
{
public:
    static constexpr std::uint8_t kMark = 0xA7; // never a packet kind
    static constexpr std::size_t kHeaderBytes = 5;
    static constexpr std::size_t kTagBytes = 16;
    static constexpr std::size_t kOverhead = kHeaderBytes + kTagBytes;
    static constexpr std::uint64_t kWindow = 1024;

    ~Seal();
    // `host`: this side is the host (it sends with hostToJoiner).
    void Start(const kx::Keys &keys, bool host);
    void Stop();
    bool Active() const { return m_active; }
    const std::string &Code() const { return m_code; }
    const kx::Key &Binding() const { return m_binding; }

    static bool IsSealed(const void *data, std::size_t size)
    {
        return size > 0 && *static_cast<const std::uint8_t *>(data) == kMark;
    }
    // Seals `plain` into `out` (plain.size() + kOverhead bytes).
    void SealInto(std::string_view plain, std::uint8_t *out);
    std::string Sealed(std::string_view plain);
    // Opens a sealed packet in place: its plain bytes are moved to the start
    // of `data` and `size` becomes theirs. False (nothing changed that
    // matters) when it fails; the failure is counted.
    bool Open(std::uint8_t *data, std::size_t &size);
    std::uint64_t Failures() const { return m_failures; }

private:
    bool Fresh(std::uint64_t counter) const;
    void Take(std::uint64_t counter);

    bool m_active = false;
    kx::Key m_sendKey{};
    kx::Key m_receiveKey{};
    kx::Key m_binding{};
    std::string m_code;
    std::uint64_t m_sent = 0;
    std::uint64_t m_highest = 0; // highest counter taken; 0: none
    std::array<std::uint64_t, kWindow / 64> m_seen{};
    std::uint64_t m_failures = 0;
};

} // namespace netplay

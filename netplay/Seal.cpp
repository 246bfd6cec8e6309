/*
 * Seals outgoing packets and opens incoming ones. Start picks the keys by role and resets the
 * counters; SealInto numbers, encrypts and tags a packet; Open restores the full counter, asks
 * Fresh, decrypts, and only then lets Take record it. m_seen is a ring with one bit per counter
 * for the last kWindow counters. Nothing here locks, so calls on one Seal must not overlap.
 */
#include "netplay/Seal.h"

#include <sodium.h>

#include <cstring>

namespace netplay
{

namespace
{
void Nonce(std::uint64_t counter, unsigned char out[crypto_aead_chacha20poly1305_IETF_NPUBBYTES])
{
    std::memset(out, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(counter >> (8 * i));
}
} // namespace

Seal::~Seal()
{
    Stop();
}

void Seal::Start(const kx::Keys &keys, bool host)
{
    // Each direction has its own key, so both sides can count from 1 without using a nonce twice
    // under one key.
    m_sendKey = host ? keys.hostToJoiner : keys.joinerToHost;
    m_receiveKey = host ? keys.joinerToHost : keys.hostToJoiner;
    m_binding = keys.binding;
    m_code = keys.code;
    // The counters restart, so the keys must be new: the same keys again would repeat nonces.
    m_sent = m_highest = 0;
    m_seen.fill(0);
    m_active = true;
}

void Seal::Stop()
{
    sodium_memzero(m_sendKey.data(), m_sendKey.size());
    sodium_memzero(m_receiveKey.data(), m_receiveKey.size());
    sodium_memzero(m_binding.data(), m_binding.size());
    m_code.clear();
    m_active = false;
}

void Seal::SealInto(std::string_view plain, std::uint8_t *out)
{
    // Counting starts at 1, as 0 means "none taken" to the receiver and Fresh refuses it.
    const std::uint64_t counter = ++m_sent;
    out[0] = kMark;
    for (int i = 0; i < 4; ++i)
        out[1 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    Nonce(counter, nonce);
    unsigned long long tagLength = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(
        out + kHeaderBytes, out + kHeaderBytes + plain.size(), &tagLength,
        reinterpret_cast<const unsigned char *>(plain.data()), plain.size(), out, kHeaderBytes, nullptr,
        nonce, m_sendKey.data());
}

std::string Seal::Sealed(std::string_view plain)
{
    std::string out(plain.size() + kOverhead, '\0');
    SealInto(plain, reinterpret_cast<std::uint8_t *>(out.data()));
    return out;
}

bool Seal::Fresh(std::uint64_t counter) const
{
    if (counter == 0)
        return false;
    if (counter > m_highest)
        return true;
    // With 2000 the highest, 977 is still looked up and 976 is too old.
    if (m_highest - counter >= kWindow)
        return false;
    // Counter 1000 is bit 40 of word 15, and so is 2024, one window later.
    return !(m_seen[(counter / 64) % m_seen.size()] >> (counter % 64) & 1);
}

void Seal::Take(std::uint64_t counter)
{
    if (counter > m_highest) {
        if (counter - m_highest >= kWindow) {
            m_seen.fill(0);
        } else {
            // The skipped counters' bits may still be set from a window ago and would make late
            // packets look already taken. Going from 10 to 13 clears 11 and 12.
            for (std::uint64_t c = m_highest + 1; c < counter; ++c)
                m_seen[(c / 64) % m_seen.size()] &= ~(std::uint64_t{1} << (c % 64));
        }
        m_highest = counter;
    }
    m_seen[(counter / 64) % m_seen.size()] |= std::uint64_t{1} << (counter % 64);
}

bool Seal::Open(std::uint8_t *data, std::size_t &size)
{
    if (!m_active || size < kOverhead || data[0] != kMark) {
        ++m_failures;
        return false;
    }
    std::uint32_t low = 0;
    for (int i = 0; i < 4; ++i)
        low |= std::uint32_t{data[1 + i]} << (8 * i);
    // The full counter nearest to the highest taken.
    std::uint64_t counter = (m_highest & ~std::uint64_t{0xFFFFFFFF}) | low;
    // Near a multiple of 2^32 the borrowed upper half can be one off. With 0xFFFFFFFE the highest,
    // a low part of 1 becomes 0x100000001; with 0x100000001 the highest, a low part of 0xFFFFFFFE
    // goes back to 0xFFFFFFFE.
    if (counter + (std::uint64_t{1} << 31) < m_highest)
        counter += std::uint64_t{1} << 32;
    else if (counter > m_highest + (std::uint64_t{1} << 31) && counter >= (std::uint64_t{1} << 32))
        counter -= std::uint64_t{1} << 32;
    if (!Fresh(counter)) {
        ++m_failures;
        return false;
    }
    const std::size_t length = size - kOverhead;
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    Nonce(counter, nonce);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(data + kHeaderBytes, nullptr, data + kHeaderBytes,
                                                           length, data + kHeaderBytes + length, data,
                                                           kHeaderBytes, nonce, m_receiveKey.data()) != 0) {
        ++m_failures;
        return false;
    }
    // Only after the tag has matched: otherwise a damaged packet could move the window ahead and
    // shut out good ones.
    Take(counter);
    std::memmove(data, data + kHeaderBytes, length);
    size = length;
    return true;
}

} // namespace netplay

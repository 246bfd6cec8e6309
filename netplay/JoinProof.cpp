#include "netplay/JoinProof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <string>

namespace netplay
{

namespace
{
// Names what the hash is for, so that it can never stand for another use
// of the same password.
constexpr char kContext[] = "palvane join proof 1";
} // namespace

std::optional<JoinChallengeBytes> NewJoinChallenge()
{
    JoinChallengeBytes challenge{};
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1)
        return std::nullopt;
    return challenge;
}

std::optional<JoinProofBytes> ProveJoin(std::string_view password, const JoinChallengeBytes &challenge,
                                        const GUID &instance)
{
    std::string message(kContext, sizeof kContext); // with its closing zero, as a separator
    message.append(reinterpret_cast<const char *>(challenge.data()), challenge.size());
    // The instance little-endian, as on the wire, whatever this machine's order.
    auto put = [&message](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            message.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(instance.Data1, 4);
    put(instance.Data2, 2);
    put(instance.Data3, 2);
    message.append(reinterpret_cast<const char *>(instance.Data4), sizeof instance.Data4);
    JoinProofBytes proof{};
    unsigned int length = 0;
    // HMAC takes a key of any length, an empty one included.
    static const unsigned char kNoKey = 0;
    const void *key = password.empty() ? static_cast<const void *>(&kNoKey) : password.data();
    if (HMAC(EVP_sha256(), key, static_cast<int>(password.size()),
             reinterpret_cast<const unsigned char *>(message.data()), message.size(), proof.data(), &length) ==
            nullptr ||
        length != proof.size())
        return std::nullopt;
    return proof;
}

bool SameProof(const JoinProofBytes &a, const JoinProofBytes &b)
{
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace netplay

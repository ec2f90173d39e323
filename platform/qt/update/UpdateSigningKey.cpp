#include "UpdateSigningKey.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace {

void initialiseSodium()
{
    // Idempotent and safe from any thread; fails only without a random source.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

std::optional<QByteArray> decodeStrictBase64(std::string_view text, std::size_t maxBytes)
{
    initialiseSodium();
    QByteArray bytes(static_cast<qsizetype>(maxBytes), '\0');
    std::size_t length = 0;
    // No characters to ignore and no end pointer: any byte outside the alphabet
    // (or missing padding) fails the whole decoding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), maxBytes, text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.truncate(static_cast<qsizetype>(length));
    return bytes;
}

QByteArray encodeBase64(QByteArrayView bytes)
{
    initialiseSodium();
    const auto size = static_cast<std::size_t>(bytes.size());
    QByteArray text(static_cast<qsizetype>(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL)), '\0');
    sodium_bin2base64(text.data(), static_cast<std::size_t>(text.size()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), size, sodium_base64_VARIANT_ORIGINAL);
    text.truncate(text.size() - 1); // the terminating zero
    return text;
}

std::optional<UpdateSigningKey> UpdateSigningKey::decode(std::string_view text)
{
    // One byte of room beyond the key, so that a longer key fails on its length
    // rather than on the buffer.
    const auto bytes = decodeStrictBase64(text, keyBytes + 1);
    if (!bytes || static_cast<std::size_t>(bytes->size()) != keyBytes)
        return std::nullopt;
    UpdateSigningKey key;
    std::copy(bytes->begin(), bytes->end(), key.bytes_.begin());
    return key;
}

bool UpdateSigningKey::verify(QByteArrayView message, QByteArrayView signature) const
{
    initialiseSodium();
    if (static_cast<std::size_t>(signature.size()) != signatureBytes)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       static_cast<unsigned long long>(message.size()), bytes_.data())
           == 0;
}

bool UpdateSigningKey::verify(const std::function<qint64(char*, qint64)>& read, QByteArrayView signature) const
{
    // Ed25519 as RFC 8032 verifies it: with k = SHA-512(R || A || M) reduced
    // modulo the group order, the signature (R, S) holds when [S]B = R + [k]A.
    // Unlike signing, that reads the message once, so it can stream.
    initialiseSodium();
    if (static_cast<std::size_t>(signature.size()) != signatureBytes)
        return false;
    const auto* r = reinterpret_cast<const unsigned char*>(signature.data());
    const unsigned char* s = r + 32;

    // S must already be reduced, or a second signature for the same message
    // could be made from the first.
    unsigned char wide[64] = {};
    std::copy(s, s + 32, wide);
    unsigned char reduced[32];
    crypto_core_ed25519_scalar_reduce(reduced, wide);
    if (sodium_memcmp(reduced, s, 32) != 0)
        return false;
    // R and the key must be canonical points of the prime-order group, as an
    // honest signer's always are; this also refuses the small-order points that
    // one-shot verification refuses.
    if (crypto_core_ed25519_is_valid_point(r) != 1 || crypto_core_ed25519_is_valid_point(bytes_.data()) != 1)
        return false;

    crypto_hash_sha512_state hash;
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, r, 32);
    crypto_hash_sha512_update(&hash, bytes_.data(), keyBytes);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const qint64 length = read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (length < 0 || length > static_cast<qint64>(buffer.size()))
            return false;
        if (length == 0)
            break;
        crypto_hash_sha512_update(&hash, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(length));
    }
    unsigned char digest[64];
    crypto_hash_sha512_final(&hash, digest);
    unsigned char k[32];
    crypto_core_ed25519_scalar_reduce(k, digest);

    unsigned char sB[32];
    unsigned char kA[32];
    unsigned char sum[32];
    if (crypto_scalarmult_ed25519_base_noclamp(sB, s) != 0
        || crypto_scalarmult_ed25519_noclamp(kA, k, bytes_.data()) != 0 || crypto_core_ed25519_add(sum, r, kA) != 0)
        return false;
    return sodium_memcmp(sB, sum, 32) == 0;
}

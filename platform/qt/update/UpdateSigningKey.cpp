#include "UpdateSigningKey.h"

#include <sodium.h>

#include <stdexcept>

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

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

// The Ed25519 public key that signs the update feed and every update archive, as
// the application folder's "UpdatePublicEDKey" entry carries it.
class UpdateSigningKey {
public:
    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t signatureBytes = 64;

    // The entry's text: standard base64 with its padding, no character skipped
    // (line breaks and spaces included), exactly 32 bytes once decoded.
    static std::optional<UpdateSigningKey> decode(std::string_view text);

    // Whether `signature` (64 bytes) signs exactly `message`.
    bool verify(QByteArrayView message, QByteArrayView signature) const;
    // The same check over a message too large to hold at once: `read` fills the
    // buffer it is given and returns how many bytes it put there, 0 at the end,
    // or -1 to give up (the check then fails).
    bool verify(const std::function<qint64(char* buffer, qint64 capacity)>& read, QByteArrayView signature) const;

    const std::array<unsigned char, keyBytes>& bytes() const { return bytes_; }
    friend bool operator==(const UpdateSigningKey&, const UpdateSigningKey&) = default;

private:
    std::array<unsigned char, keyBytes> bytes_{};
};

// Strict standard base64 (RFC 4648, padding required, nothing skipped); none when
// the text is anything else or decodes to more than `maxBytes`.
std::optional<QByteArray> decodeStrictBase64(std::string_view text, std::size_t maxBytes);
QByteArray encodeBase64(QByteArrayView bytes);

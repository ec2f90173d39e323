// The archive's signature checked in pieces: for every message size and way of
// reading, and for every change an attacker could make to the message, the
// signature or the key, it agrees with libsodium's one-shot verification.
#include "UpdateSigningKey.h"

#include "UpdateTestSupport.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using UpdateTest::SigningKeys;

struct Signed {
    QByteArray message;
    QByteArray signature;
    QByteArray publicKey;
};

struct SignatureCase {
    const char* name;
    qsizetype messageBytes;
    // Largest piece the reader hands out at a time.
    qint64 piece;
    std::function<void(Signed&)> change;
    bool valid;
};

void PrintTo(const SignatureCase& c, std::ostream* os)
{
    *os << c.name;
}

bool oneShot(const Signed& signedMessage)
{
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signedMessage.signature.constData()),
                                       reinterpret_cast<const unsigned char*>(signedMessage.message.constData()),
                                       static_cast<unsigned long long>(signedMessage.message.size()),
                                       reinterpret_cast<const unsigned char*>(signedMessage.publicKey.constData()))
           == 0;
}

void flip(QByteArray& bytes, qsizetype index)
{
    bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
}

// The group order L, little-endian: S + L names the same point as S.
const unsigned char groupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The neutral point, of small order.
QByteArray identityPoint()
{
    QByteArray point(32, '\0');
    point[0] = 1;
    return point;
}

class UpdateSigningKeyTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(UpdateSigningKeyTest, CheckingInPiecesAgreesWithTheOneShotCheck)
{
    const SignatureCase& test = GetParam();
    const SigningKeys keys = SigningKeys::generate();
    Signed signedMessage;
    signedMessage.message.resize(test.messageBytes);
    randombytes_buf(signedMessage.message.data(), static_cast<size_t>(signedMessage.message.size()));
    signedMessage.signature = keys.sign(signedMessage.message);
    signedMessage.publicKey = keys.publicKey;
    if (test.change)
        test.change(signedMessage);

    const auto key = UpdateSigningKey::decode(encodeBase64(signedMessage.publicKey).toStdString());
    ASSERT_TRUE(key.has_value());
    qsizetype offset = 0;
    const bool streamed = key->verify(
        [&](char* buffer, qint64 capacity) -> qint64 {
            const qint64 length = std::min({capacity, test.piece, signedMessage.message.size() - offset});
            std::copy_n(signedMessage.message.constData() + offset, length, buffer);
            offset += length;
            return length;
        },
        signedMessage.signature);

    EXPECT_EQ(streamed, test.valid);
    EXPECT_EQ(oneShot(signedMessage), test.valid);
    EXPECT_EQ(key->verify(signedMessage.message, signedMessage.signature), test.valid);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateSigningKey, UpdateSigningKeyTest,
    ::testing::Values(
        SignatureCase{"Empty", 0, 1024, nullptr, true}, SignatureCase{"OneByte", 1, 1024, nullptr, true},
        SignatureCase{"OddPieces", 10'000, 7, nullptr, true},
        // More than the verifier's own buffer, in whole and in uneven pieces.
        SignatureCase{"LargerThanOneRead", 700'000, 1 << 30, nullptr, true},
        SignatureCase{"LargeInUnevenPieces", 700'000, 65'537, nullptr, true},
        SignatureCase{"MessageBitFlipped", 10'000, 4096, [](Signed& s) { flip(s.message, 5000); }, false},
        SignatureCase{"MessageLonger", 10'000, 4096, [](Signed& s) { s.message.append('\0'); }, false},
        SignatureCase{"MessageShorter", 10'000, 4096, [](Signed& s) { s.message.chop(1); }, false},
        SignatureCase{"RBitFlipped", 1000, 4096, [](Signed& s) { flip(s.signature, 3); }, false},
        SignatureCase{"SBitFlipped", 1000, 4096, [](Signed& s) { flip(s.signature, 40); }, false},
        SignatureCase{
            "SPlusTheGroupOrder", 1000, 4096,
            [](Signed& s) { sodium_add(reinterpret_cast<unsigned char*>(s.signature.data()) + 32, groupOrder, 32); },
            false},
        SignatureCase{"SmallOrderR", 1000, 4096, [](Signed& s) { s.signature.replace(0, 32, identityPoint()); }, false},
        SignatureCase{"AnotherKey", 1000, 4096, [](Signed& s) { s.publicKey = SigningKeys::generate().publicKey; },
                      false},
        SignatureCase{"SmallOrderKey", 1000, 4096, [](Signed& s) { s.publicKey = identityPoint(); }, false}),
    [](const ::testing::TestParamInfo<SignatureCase>& param) { return std::string(param.param.name); });

TEST(UpdateSigningKeyReadTest, AReaderThatGivesUpFailsTheCheck)
{
    const SigningKeys keys = SigningKeys::generate();
    const QByteArray message(5000, 'q');
    const auto key = UpdateSigningKey::decode(keys.publicText().toStdString());
    ASSERT_TRUE(key.has_value());
    int calls = 0;
    EXPECT_FALSE(key->verify(
        [&](char* buffer, qint64 capacity) -> qint64 {
            if (calls++ > 0)
                return -1;
            const qint64 length = std::min<qint64>(capacity, message.size());
            std::copy_n(message.constData(), length, buffer);
            return length;
        },
        keys.sign(message)));
    EXPECT_EQ(calls, 2);
}

} // namespace

// update-keygen: makes the key pair that signs Quillory's update feed and
// archives. The secret key goes to a new owner-only file; the public key is
// printed for the build (-DQUILLORY_UPDATE_PUBLIC_ED_KEY=...).
#include "SecretKeyFile.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "Usage: update-keygen SECRET_KEY_FILE\n"
                     "Creates a key pair for signing updates. The secret key is written to SECRET_KEY_FILE,\n"
                     "a new file only you can read: keep it safe and out of the repository. The public key\n"
                     "is printed; build with -DQUILLORY_UPDATE_PUBLIC_ED_KEY=<it>.\n");
        return argc == 2 ? 0 : 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "update-keygen: libsodium could not be initialised\n");
        return 1;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(secretKey.data()));
    const QString failure = SecretKeyFile::create(QString::fromLocal8Bit(argv[1]), secretKey);
    const QByteArray publicText = SecretKeyFile::publicKeyText(secretKey);
    sodium_memzero(secretKey.data(), static_cast<size_t>(secretKey.size()));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "update-keygen: %s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s\n", publicText.constData());
    return 0;
}

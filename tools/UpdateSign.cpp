// update-sign: adds one release to Quillory's update feed and signs it. The
// archive is signed over all its bytes; the feed is written with its detached
// signature beside it (FEED.sig). An existing feed must carry a valid signature
// of the same key, and an item of the same build is replaced.
#include "SecretKeyFile.h"
#include "UpdateFeed.h"
#include "UpdateSigningKey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// Carries every error meant for the user; main catches it, prints it and exits with status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throwing lets run, its helpers and its lambda stop from any depth without passing error codes
// back.
[[noreturn]] void failWith(const QString& message)
{
    throw Failure(message.toStdString());
}

QByteArray sign(const QByteArray& secretKey, QByteArrayView message)
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    // Produces a detached Ed25519 signature of crypto_sign_BYTES (64) bytes; passing nullptr skips
    // reporting its length.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

// The size is checked before readAll, so an oversized feed, signature or notes file is refused
// without being loaded.
QByteArray readFile(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failWith(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    if (file.size() > limit)
        failWith(QStringLiteral("%1 is larger than %2 bytes.").arg(path).arg(limit));
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        failWith(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

UpdateSigningKey publicKeyOf(const QByteArray& secretKey)
{
    // Decodes the base64 public key derived from the secret key into the UpdateSigningKey type
    // that verifies the existing feed.
    return *UpdateSigningKey::decode(SecretKeyFile::publicKeyText(secretKey).toStdString());
}

// The items of the feed at `feedPath`, checked against its signature; none when
// there is no feed yet.
nlohmann::json existingItems(const QString& feedPath, const UpdateSigningKey& key)
{
    // With no feed yet, the run starts from an empty item list; a stray FEED.sig is ignored.
    if (!QFileInfo::exists(feedPath))
        return nlohmann::json::array();
    const QByteArray feed = readFile(feedPath, UpdateFeed::maxFeedBytes);
    const QString signaturePath = feedPath + QStringLiteral(".sig");
    // A missing FEED.sig yields no signature, which is refused the same way as an invalid one.
    const auto signature = QFileInfo::exists(signaturePath) ? UpdateFeed::signatureFromFile(
                               readFile(signaturePath, UpdateFeed::maxSignatureFileBytes))
                                                            : std::nullopt;
    // Verification comes before parsing, so only bytes signed by this key are extended; a feed
    // that was altered or signed with another key stops the run before anything is written.
    if (!signature || !key.verify(feed, *signature))
        failWith(QStringLiteral("%1 has no valid signature of this key; it was left unchanged.").arg(feedPath));
    try {
        nlohmann::json document = nlohmann::json::parse(feed.begin(), feed.end());
        // at() throws when "items" is missing, and the catch reports this as not being a feed.
        return document.at("items");
    } catch (const nlohmann::json::exception& error) {
        failWith(QStringLiteral("%1 is not a feed: %2").arg(feedPath, QString::fromUtf8(error.what())));
    }
}

int run(const QCommandLineParser& options)
{
    for (const char* required : {"key", "feed", "version", "build"}) {
        if (!options.isSet(QLatin1String(required)))
            failWith(QStringLiteral("--%1 is required; see --help.").arg(QLatin1String(required)));
    }
    const bool informationOnly = options.isSet(QStringLiteral("information-url"));
    // Exactly one mode must be chosen. For example, --archive without --url fails the second
    // clause, and --information-url together with --url makes both sides of the comparison true.
    if (informationOnly == (options.isSet(QStringLiteral("archive")) || options.isSet(QStringLiteral("url")))
        || (!informationOnly && !(options.isSet(QStringLiteral("archive")) && options.isSet(QStringLiteral("url")))))
        failWith(QStringLiteral("Give either --archive and --url, or --information-url; see --help."));

    QString keyError;
    const auto secretKey = SecretKeyFile::read(options.value(QStringLiteral("key")), keyError);
    if (!secretKey)
        failWith(keyError);
    const UpdateSigningKey publicKey = publicKeyOf(*secretKey);

    UpdateItem item;
    item.version = options.value(QStringLiteral("version"));
    if (item.version.trimmed().isEmpty())
        failWith(QStringLiteral("--version must not be empty."));
    bool whole = false;
    // The ok flag rejects text such as "12a"; the check that follows also rejects 0 and negative
    // numbers.
    item.build = options.value(QStringLiteral("build")).toLongLong(&whole);
    if (!whole || item.build <= 0)
        failWith(QStringLiteral("--build must be a whole number above 0."));
    if (options.isSet(QStringLiteral("notes"))) {
        // Release notes are limited to half the feed's size limit.
        const QByteArray bytes = readFile(options.value(QStringLiteral("notes")), UpdateFeed::maxFeedBytes / 2);
        // The whole file is decoded in one call, so hasError reports invalid UTF-8 anywhere in it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        item.notes = utf8.decode(bytes);
        if (utf8.hasError())
            failWith(QStringLiteral("The notes are not UTF-8 text."));
    }
    const auto address = [](const QString& text) {
        const QUrl url(text, QUrl::StrictMode);
        if (text.isEmpty() || !url.isValid() || (!url.isRelative() && url.scheme() != QLatin1String("https")))
            failWith(QStringLiteral("%1 is not an https address or a path relative to the feed.").arg(text));
        return url;
    };
    if (informationOnly) {
        item.informationUrl = address(options.value(QStringLiteral("information-url")));
    } else {
        item.archiveUrl = address(options.value(QStringLiteral("url")));
        QFile archive(options.value(QStringLiteral("archive")));
        // Empty archives are refused along with unreadable ones.
        if (!archive.open(QIODevice::ReadOnly) || archive.size() <= 0)
            failWith(QStringLiteral("Could not read the archive %1.").arg(archive.fileName()));
        // Mapping lets the whole archive be signed without copying it; the mapping belongs to
        // archive, which lives until sign has returned.
        const uchar* bytes = archive.map(0, archive.size());
        if (!bytes)
            failWith(
                QStringLiteral("Could not read the archive %1: %2").arg(archive.fileName(), archive.errorString()));
        // The length and the signature describe exactly the mapped bytes.
        item.length = archive.size();
        item.signature = sign(*secretKey, QByteArrayView(reinterpret_cast<const char*>(bytes), archive.size()));
    }

    const QString feedPath = options.value(QStringLiteral("feed"));
    nlohmann::json items = existingItems(feedPath, publicKey);
    nlohmann::json kept = nlohmann::json::array();
    // Any item with the new build number is dropped so that the new item replaces it: with builds
    // 40 and 41 and a new build 41, the result is 40 followed by the new 41. Items that are not
    // objects, or that have no build, are kept.
    for (const auto& existing : items) {
        if (!(existing.is_object() && existing.contains("build") && existing["build"] == item.build))
            kept.push_back(existing);
    }
    kept.push_back(UpdateFeed::toJson(item));
    // These exact bytes, indented by 2 with a trailing newline, are the ones signed and written.
    const std::string text = nlohmann::json{{"items", kept}}.dump(2) + "\n";
    const QByteArray feed = QByteArray::fromStdString(text);
    // This is the same cap that readFile enforces when the feed is extended next time.
    if (feed.size() > UpdateFeed::maxFeedBytes)
        failWith(QStringLiteral("The feed would be larger than 1 MB."));
    // What the application will read must read.
    if (const auto parsed = UpdateFeed::parse(feed, QUrl(QStringLiteral("https://example.invalid/feed.json")));
        std::holds_alternative<QString>(parsed))
        failWith(std::get<QString>(parsed));

    // UpdateFeed::parse, given a placeholder base URL to resolve relative addresses, has already
    // accepted these bytes. The feed is then committed before FEED.sig, each through its own
    // QSaveFile.
    writeFile(feedPath, feed);
    // The signature covers exactly the feed bytes just written.
    writeFile(feedPath + QStringLiteral(".sig"), UpdateFeed::signatureFile(sign(*secretKey, feed)));
    std::printf("%s %s (build %lld) added to %s\n", informationOnly ? "Information about" : "Release",
                item.version.toLocal8Bit().constData(), static_cast<long long>(item.build),
                feedPath.toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-sign"));
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Adds a release to the update feed FEED and signs both: the archive over all its bytes, the feed\n"
        "in FEED.sig. An existing feed must be signed with the same key; an item of the same build is replaced."));
    options.addHelpOption();
    options.addOptions({
        {QStringLiteral("key"), QStringLiteral("The secret key made by update-keygen."), QStringLiteral("file")},
        {QStringLiteral("feed"), QStringLiteral("The feed to create or extend."), QStringLiteral("file")},
        {QStringLiteral("version"), QStringLiteral("The release version users see, as in its Info.plist."),
         QStringLiteral("text")},
        {QStringLiteral("build"), QStringLiteral("The release's build number, as in its Info.plist."),
         QStringLiteral("number")},
        {QStringLiteral("archive"), QStringLiteral("The release archive (ZIP or tar) holding the application folder."),
         QStringLiteral("file")},
        {QStringLiteral("url"),
         QStringLiteral("Where the archive will be downloaded from (https, or relative to the feed)."),
         QStringLiteral("address")},
        {QStringLiteral("information-url"), QStringLiteral("An information-only release: where to read about it."),
         QStringLiteral("address")},
        {QStringLiteral("notes"), QStringLiteral("Release notes, a UTF-8 text file."), QStringLiteral("file")},
    });
    // process handles --help and rejects unknown options by exiting before any key is read.
    options.process(application);
    // libsodium must be initialised before run reads the key or signs anything.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "update-sign: libsodium could not be initialised\n");
        return 1;
    }
    try {
        // Only Failure is caught; it becomes a message on stderr and exit status 1.
        return run(options);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "update-sign: %s\n", failure.what());
        return 1;
    }
}

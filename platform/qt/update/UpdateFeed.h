#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>
#include <vector>

// One release the update feed offers.
struct UpdateItem {
    // The release version users see ("2.0") and the build number that orders
    // releases: the newest is the one with the largest build.
    QString version;
    qint64 build = 0;
    // The signed archive: its address, its exact length and the Ed25519
    // signature of all its bytes. Absent for an information-only release.
    QUrl archiveUrl;
    qint64 length = 0;
    QByteArray signature;
    // Where to read about an information-only release, which cannot be installed
    // from here.
    QUrl informationUrl;
    // Release notes, plain text.
    QString notes;

    bool informationOnly() const { return archiveUrl.isEmpty(); }
    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// The update feed: a JSON document {"items": [...]}, each item with "version"
// (text), "build" (a whole number above 0), "notes" (text, optional), and either
// "url", "length" and "signature" (base64) of its archive, or "information-url".
// Addresses may be relative to the feed's own. Its detached signature lies at the
// feed's address with ".sig" appended: the base64 text of an Ed25519 signature
// over the feed's exact bytes, optionally followed by one line break.
namespace UpdateFeed {

inline constexpr qint64 maxFeedBytes = 1'000'000;
inline constexpr qint64 maxSignatureFileBytes = 1024;

// The signature's address for the feed at `feedUrl`.
QUrl signatureUrl(const QUrl& feedUrl);
// The 64 signature bytes of a signature file, or none.
std::optional<QByteArray> signatureFromFile(const QByteArray& text);
QByteArray signatureFile(const QByteArray& signature);

// Reads a feed whose signature has been checked. Addresses are resolved against
// `feedUrl`. Any item that breaks the format makes the whole feed invalid: the
// error says which and why.
std::variant<std::vector<UpdateItem>, QString> parse(const QByteArray& bytes, const QUrl& feedUrl);

// The item with the largest build above `currentBuild`, or none.
std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, qint64 currentBuild);

// An item as the feed writes it; addresses are written as given.
nlohmann::json toJson(const UpdateItem& item);

} // namespace UpdateFeed

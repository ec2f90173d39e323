#include "UpdateFeed.h"

#include "UpdateSigningKey.h"

#include <limits>

namespace UpdateFeed {

namespace {

using nlohmann::json;

struct Invalid {
    QString why;
};

const json* member(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

QString text(const json& object, const char* name, bool required)
{
    const json* value = member(object, name);
    if (!value) {
        if (required)
            throw Invalid{QStringLiteral("has no \"%1\"").arg(QLatin1String(name))};
        return {};
    }
    if (!value->is_string())
        throw Invalid{QStringLiteral("has a \"%1\" that is not text").arg(QLatin1String(name))};
    return QString::fromStdString(value->get<std::string>());
}

qint64 positive(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value)
        throw Invalid{QStringLiteral("has no \"%1\"").arg(QLatin1String(name))};
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > 0
        && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return static_cast<qint64>(value->get<std::uint64_t>());
    throw Invalid{QStringLiteral("has a \"%1\" that is not a whole number above 0").arg(QLatin1String(name))};
}

QUrl address(const json& object, const char* name, const QUrl& feedUrl)
{
    const QString written = text(object, name, true);
    const QUrl url(written, QUrl::StrictMode);
    if (written.isEmpty() || !url.isValid())
        throw Invalid{QStringLiteral("has a \"%1\" that is not an address").arg(QLatin1String(name))};
    return feedUrl.resolved(url);
}

UpdateItem item(const json& value, const QUrl& feedUrl)
{
    if (!value.is_object())
        throw Invalid{QStringLiteral("is not an object")};
    UpdateItem item;
    item.version = text(value, "version", true);
    if (item.version.trimmed().isEmpty())
        throw Invalid{QStringLiteral("has an empty \"version\"")};
    item.build = positive(value, "build");
    item.notes = text(value, "notes", false);
    const bool downloadable = member(value, "url") != nullptr;
    const bool informational = member(value, "information-url") != nullptr;
    if (downloadable == informational)
        throw Invalid{QStringLiteral("needs either \"url\" or \"information-url\"")};
    if (informational) {
        item.informationUrl = address(value, "information-url", feedUrl);
        return item;
    }
    item.archiveUrl = address(value, "url", feedUrl);
    item.length = positive(value, "length");
    const auto signature = decodeStrictBase64(text(value, "signature", true).toStdString(),
                                              UpdateSigningKey::signatureBytes + 1);
    if (!signature || static_cast<std::size_t>(signature->size()) != UpdateSigningKey::signatureBytes)
        throw Invalid{QStringLiteral("has a \"signature\" that is not a base64 Ed25519 signature")};
    item.signature = *signature;
    return item;
}

} // namespace

QUrl signatureUrl(const QUrl& feedUrl)
{
    QUrl url = feedUrl;
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

std::optional<QByteArray> signatureFromFile(const QByteArray& text)
{
    QByteArrayView body(text);
    if (body.endsWith('\n'))
        body.chop(1);
    const auto bytes = decodeStrictBase64(std::string_view(body.data(), static_cast<std::size_t>(body.size())),
                                          UpdateSigningKey::signatureBytes + 1);
    if (!bytes || static_cast<std::size_t>(bytes->size()) != UpdateSigningKey::signatureBytes)
        return std::nullopt;
    return bytes;
}

QByteArray signatureFile(const QByteArray& signature)
{
    return encodeBase64(signature) + '\n';
}

std::variant<std::vector<UpdateItem>, QString> parse(const QByteArray& bytes, const QUrl& feedUrl)
{
    json document;
    try {
        document = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& error) {
        return QStringLiteral("The update feed is not valid JSON: %1").arg(QString::fromUtf8(error.what()));
    }
    const json* items = document.is_object() ? member(document, "items") : nullptr;
    if (!items || !items->is_array())
        return QStringLiteral("The update feed has no list of \"items\".");
    std::vector<UpdateItem> parsed;
    for (std::size_t index = 0; index < items->size(); ++index) {
        try {
            parsed.push_back(item((*items)[index], feedUrl));
        } catch (const Invalid& invalid) {
            return QStringLiteral("Item %1 of the update feed %2.").arg(index + 1).arg(invalid.why);
        }
    }
    return parsed;
}

std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, qint64 currentBuild)
{
    const UpdateItem* best = nullptr;
    for (const UpdateItem& item : items) {
        if (item.build > currentBuild && (!best || item.build > best->build))
            best = &item;
    }
    return best ? std::optional(*best) : std::nullopt;
}

nlohmann::json toJson(const UpdateItem& item)
{
    json value = {{"version", item.version.toStdString()}, {"build", item.build}};
    if (!item.notes.isEmpty())
        value["notes"] = item.notes.toStdString();
    if (item.informationOnly()) {
        value["information-url"] = item.informationUrl.toString().toStdString();
    } else {
        value["url"] = item.archiveUrl.toString().toStdString();
        value["length"] = item.length;
        value["signature"] = encodeBase64(item.signature).toStdString();
    }
    return value;
}

} // namespace UpdateFeed

#include "Defaults.h"

#include "DurableFile.h"
#include "FileDescriptor.h"
#include "Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const QString typeKey = QStringLiteral("type");
const QString valueKey = QStringLiteral("value");
const QString booleanType = QStringLiteral("boolean");
const QString integerType = QStringLiteral("integer");
const QString doubleType = QStringLiteral("double");
const QString stringType = QStringLiteral("string");
const QString dataType = QStringLiteral("data");

QJsonObject entry(const QString& type, const QJsonValue& value)
{
    return QJsonObject{{typeKey, type}, {valueKey, value}};
}

// The entry's value when its type tag is `type`.
std::optional<QJsonValue> valueOfType(const QJsonObject& values, const QString& key, const QString& type)
{
    QJsonValue stored = values.value(key);
    if (!stored.isObject())
        return std::nullopt;
    QJsonObject object = stored.toObject();
    if (object.value(typeKey).toString() != type || !object.contains(valueKey))
        return std::nullopt;
    return object.value(valueKey);
}

// JSON writes -0 as 0 and has no infinities or NaN; those travel as text.
QJsonValue encodeDouble(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0");
    return value;
}

std::optional<double> decodeDouble(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    QString text = value.toString();
    if (text == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-0"))
        return -0.0;
    return std::nullopt;
}

std::optional<std::int64_t> decodeInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Two different fallbacks agree only when the number is an exact integer.
    qint64 first = value.toInteger(0);
    qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

void syncFolder(const QString& folder)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString standardPath()
{
    try {
        return QFile::decodeName((Paths::configuration() / "Quillory" / "defaults.json").c_str());
    } catch (const std::runtime_error&) {
        return {};
    }
}

} // namespace

// Reading, setting aside and writing the file.
class DefaultsFile {
public:
    static void load(Defaults& defaults)
    {
        if (defaults.filePath_.isEmpty()) {
            defaults.writable_ = false;
            defaults.lastError_ = QStringLiteral("There is no folder for the preferences: no home folder is known.");
            return;
        }
        QFileInfo info(defaults.filePath_);
        if (!info.exists() && !info.isSymLink())
            return;
        const std::filesystem::path native(QFile::encodeName(defaults.filePath_).toStdString());
        // A file written by an older build, another program or a copy from
        // elsewhere may be readable by others; ours is owner-only.
        DurableFile::restrictPermissions(native, 0600);
        // Anything but a regular file (a FIFO, a device) is set aside unread.
        const FileDescriptor fd = openRegularFile(native, O_RDONLY);
        QFile file;
        if (fd.get() >= 0 && file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            QJsonParseError error{};
            QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
            if (error.error == QJsonParseError::NoError && document.isObject()) {
                defaults.values_ = document.object();
                return;
            }
        }
        setAside(defaults);
    }

    // An unreadable file keeps its contents under another name; the defaults
    // apply. When it cannot be moved, it is never written over.
    static void setAside(Defaults& defaults)
    {
        QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        QString aside = defaults.filePath_ + QStringLiteral(".unreadable-") + stamp;
        for (int attempt = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++attempt)
            aside = defaults.filePath_ + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-')
                    + QString::number(attempt);
        if (::rename(QFile::encodeName(defaults.filePath_).constData(), QFile::encodeName(aside).constData()) != 0) {
            defaults.writable_ = false;
            defaults.lastError_ =
                QStringLiteral(
                    "The preferences file \"%1\" could not be read or set aside (%2); changes are not saved.")
                    .arg(defaults.filePath_, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        defaults.readProblem_ =
            QStringLiteral("The preferences file could not be read, so the defaults apply; it was kept as \"%1\".")
                .arg(aside);
    }

    static void store(Defaults& defaults)
    {
        const QString before = defaults.problem();
        storeFile(defaults);
        if (defaults.problem() != before)
            emit defaults.problemChanged();
    }

    static void storeFile(Defaults& defaults)
    {
        if (!defaults.writable_)
            return;
        QFileInfo info(defaults.filePath_);
        QString folder = info.absolutePath();
        if (!QDir().mkpath(folder)) {
            defaults.lastError_ = QStringLiteral("The folder \"%1\" could not be created.").arg(folder);
            return;
        }
        QSaveFile file(defaults.filePath_);
        bool written = file.open(QIODevice::WriteOnly)
                       && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                       && file.write(QJsonDocument(defaults.values_).toJson(QJsonDocument::Indented)) >= 0
                       && file.commit();
        if (!written) {
            defaults.lastError_ = QStringLiteral("The preferences could not be saved to \"%1\": %2")
                                      .arg(defaults.filePath_, file.errorString());
            file.cancelWriting();
            return;
        }
        syncFolder(folder);
        defaults.lastError_.clear();
    }

    static void write(Defaults& defaults, const QString& key, const QJsonObject& value)
    {
        defaults.values_.insert(key, value);
        store(defaults);
        emit defaults.valueChanged(key);
    }
};

Defaults::Defaults(QString filePath, QObject* parent)
    : QObject(parent)
    , filePath_(std::move(filePath))
{
    DefaultsFile::load(*this);
}

Defaults::~Defaults() = default;

QString Defaults::problem() const
{
    return lastError_.isEmpty() ? readProblem_ : lastError_;
}

Defaults& Defaults::standard()
{
    static Defaults defaults(standardPath());
    return defaults;
}

bool Defaults::contains(const QString& key) const
{
    return values_.contains(key);
}

std::optional<bool> Defaults::boolValue(const QString& key) const
{
    auto value = valueOfType(values_, key, booleanType);
    if (!value || !value->isBool())
        return std::nullopt;
    return value->toBool();
}

std::optional<std::int64_t> Defaults::integerValue(const QString& key) const
{
    auto value = valueOfType(values_, key, integerType);
    return value ? decodeInteger(*value) : std::nullopt;
}

std::optional<double> Defaults::doubleValue(const QString& key) const
{
    if (auto value = valueOfType(values_, key, doubleType))
        return decodeDouble(*value);
    if (auto integer = integerValue(key))
        return static_cast<double>(*integer);
    return std::nullopt;
}

std::optional<QString> Defaults::stringValue(const QString& key) const
{
    auto value = valueOfType(values_, key, stringType);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const
{
    auto value = valueOfType(values_, key, dataType);
    if (!value || !value->isString())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(value->toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

void Defaults::setBool(const QString& key, bool value)
{
    DefaultsFile::write(*this, key, entry(booleanType, value));
}

void Defaults::setInteger(const QString& key, std::int64_t value)
{
    DefaultsFile::write(*this, key, entry(integerType, QJsonValue(qint64{value})));
}

void Defaults::setDouble(const QString& key, double value)
{
    DefaultsFile::write(*this, key, entry(doubleType, encodeDouble(value)));
}

void Defaults::setString(const QString& key, const QString& value)
{
    DefaultsFile::write(*this, key, entry(stringType, value));
}

void Defaults::setData(const QString& key, const QByteArray& value)
{
    DefaultsFile::write(*this, key, entry(dataType, QString::fromLatin1(value.toBase64())));
}

void Defaults::remove(const QString& key)
{
    values_.remove(key);
    DefaultsFile::store(*this);
    emit valueChanged(key);
}

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// Typed user defaults kept in one JSON file, replaced atomically, mode 0600; an
// existing file of this user that others may read is made private when loaded.
// An absent key and a key holding another type stay distinguishable: each typed
// getter answers nothing for both, and `contains` tells them apart.
//
// The file is one JSON object; each key maps to {"type": T, "value": V} with T one
// of "boolean", "integer", "double", "string" or "data". Integers are JSON
// integers (exact over the whole 64-bit range); doubles are JSON numbers, except
// -0, infinities and NaN, which are the strings "-0", "inf", "-inf" and "nan";
// data is Base64 text. Entries of a type this build does not know are kept.
class Defaults : public QObject {
    Q_OBJECT

public:
    // A store over `filePath`. An unreadable file is set aside under another name
    // and the store starts empty.
    explicit Defaults(QString filePath, QObject* parent = nullptr);
    ~Defaults() override;

    // The application's store: <config>/Quillory/defaults.json, created on first use.
    static Defaults& standard();

    QString filePath() const { return filePath_; }

    bool contains(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<std::int64_t> integerValue(const QString& key) const;
    // Integers read as doubles too, as numbers do in the platform's defaults.
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    // Each write is stored at once and announced with valueChanged, also when the
    // value is unchanged.
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, std::int64_t value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);

    // The last failure to write the file, empty when the last write succeeded.
    QString lastError() const { return lastError_; }
    // What the user should be told about the file, in one sentence: the last
    // failure to write it, else why it could not be read at start. Empty when
    // all is well.
    QString problem() const;

signals:
    void valueChanged(const QString& key);
    void problemChanged();

private:
    QString filePath_;
    QJsonObject values_;
    QString lastError_;
    // Why the file could not be read at start; kept for the run.
    QString readProblem_;
    // False when an unreadable file could not be set aside: it is then never
    // written over.
    bool writable_ = true;
    friend class DefaultsFile;
};

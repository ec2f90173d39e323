#pragma once

#include "ObjectStore.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ScriptContext;

// One script of the library: the persistent record behind every list row, reader
// and agent command. Main thread only.
//
// Every write stores the value into the record (marking it changed in its
// context) and then emits the field's change signal followed by `edited`, also
// when the value is equal to the old one. Writes reach the file when the context
// is saved. Two Script objects are the same script only when they are the same
// object.
class Script : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY bodyChanged)
    Q_PROPERTY(double modified READ modified WRITE setModified NOTIFY modifiedChanged)
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY pinnedChanged)
    Q_PROPERTY(bool archived READ archived WRITE setArchived NOTIFY archivedChanged)
    Q_PROPERTY(qint64 words READ words NOTIFY bodyChanged)

public:
    // A new script in no context: a fresh random id, `modified` now, `created`
    // the same instant, no manual order, not pinned, not archived, not deleted.
    Script(const QString& title, const QString& body, QObject* parent = nullptr);
    ~Script() override;

    QUuid id() const;
    QString title() const;
    QString body() const;
    // The body as the record stores it (UTF-8), without a conversion: valid until
    // the body is next written. Read from the store the first time it is asked for.
    const std::string& bodyUtf8() const;
    // Dates are seconds since 2001-01-01 00:00:00 UTC.
    double modified() const;
    std::optional<double> created() const;
    // Position in the manual order, smaller first.
    std::optional<qint64> manualOrder() const;
    bool pinned() const;
    bool archived() const;
    // Set while the script is in Recently Deleted.
    std::optional<double> deletedAt() const;

    // The stored UTF-8 title, read without a conversion (the sync reads the
    // whole library at each pass).
    const std::string& titleUtf8() const;

    // Words of the body by the application's word-count rule, counted when the
    // body is written and kept with the record.
    qint64 words() const;
    // Whether the body is in memory (it is read from the store on first use).
    bool bodyLoaded() const;

    void setId(const QUuid& id);
    void setTitle(const QString& title);
    void setBody(const QString& body);
    void setModified(double modified);
    void setCreated(std::optional<double> created);
    void setManualOrder(std::optional<qint64> manualOrder);
    void setPinned(bool pinned);
    void setArchived(bool archived);
    void setDeletedAt(std::optional<double> deletedAt);

    // The context that holds this script, if any.
    ScriptContext* context() const { return context_; }

    // The current date and conversions, in the seconds this record stores.
    static double now();
    static double dateFromDateTime(const QDateTime& dateTime);
    static QDateTime dateTimeFromDate(double date);

    // The stored shape: the nine fields in this order, `id` unique, `pinned` and
    // `archived` false when a stored record lacks them; then the body's word
    // count, which the store keeps.
    static const std::shared_ptr<const objectstore::Entity>& entity();

signals:
    void idChanged();
    void titleChanged();
    void bodyChanged();
    void modifiedChanged();
    void createdChanged();
    void manualOrderChanged();
    void pinnedChanged();
    void archivedChanged();
    void deletedAtChanged();
    // After any field's own signal.
    void edited();

private:
    friend class ScriptContext;

    // A script over a record read from the store.
    explicit Script(std::shared_ptr<objectstore::Record> record, QObject* parent = nullptr);
    void write(std::size_t field, objectstore::Value value, void (Script::*changed)());
    // `edited`, then the context's scriptEdited.
    void announceEdited();
    // Announces every field, as after a rollback restored saved values.
    void announceAllFields();

    std::shared_ptr<objectstore::Record> record_;
    ScriptContext* context_ = nullptr;
};

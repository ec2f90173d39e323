#pragma once

// A real script store and defaults file in a fresh folder, with a clock that
// stands still and a saver that counts and can fail: what the library model's
// and the library window's fixtures both stand on.
#include "ContextSaver.h"
#include "Defaults.h"
#include "ManualContextSaver.h"
#include "ManualWallClock.h"
#include "Script.h"
#include "ScriptContext.h"
#include "WallClock.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>

// The fields a test gives a script it puts in the store behind the model's back.
struct Stored {
    QString body;
    std::optional<qint64> order;
    bool pinned = false;
    bool archived = false;
    std::optional<double> deletedAt;
    double modified = 1000;
    std::optional<double> created = 1000;

    Stored& text(const QString& value)
    {
        body = value;
        return *this;
    }
    Stored& numbered(qint64 value)
    {
        order = value;
        return *this;
    }
    Stored& unnumbered()
    {
        order.reset();
        return *this;
    }
    Stored& pin()
    {
        pinned = true;
        return *this;
    }
    Stored& archive()
    {
        archived = true;
        return *this;
    }
    Stored& deleted(double at)
    {
        deletedAt = at;
        return *this;
    }
    Stored& edited(double at)
    {
        modified = at;
        return *this;
    }
    Stored& made(std::optional<double> at)
    {
        created = at;
        return *this;
    }
};

class LibraryStoreFixture : public ::testing::Test {
protected:
    static constexpr double startTime = 700'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        container_ = ScriptContainer::open(storePath());
        defaults_ = std::make_unique<Defaults>(folder_.filePath(QStringLiteral("defaults.json")));
    }

    std::filesystem::path storePath() const { return folder_.filePath(QStringLiteral("library.store")).toStdString(); }
    QString folder() const { return folder_.path(); }
    ScriptContext& context() { return container_->mainContext(); }
    Defaults& defaults() { return *defaults_; }

    // Puts a script into the store directly, as sync or an agent would, and saves.
    Script* add(const QString& title, const Stored& fields)
    {
        auto script = std::make_unique<Script>(title, fields.body);
        script->setManualOrder(fields.order);
        script->setPinned(fields.pinned);
        script->setArchived(fields.archived);
        script->setDeletedAt(fields.deletedAt);
        script->setModified(fields.modified);
        script->setCreated(fields.created);
        Script* added = context().insert(std::move(script));
        context().save();
        return added;
    }

    Script* titled(const QString& title)
    {
        for (Script* script : context().fetch()) {
            if (script->title() == title)
                return script;
        }
        return nullptr;
    }

    QSet<QUuid> idsOf(std::initializer_list<const char*> names)
    {
        QSet<QUuid> ids;
        for (const char* name : names)
            ids.insert(titled(QString::fromUtf8(name))->id());
        return ids;
    }

    static QStringList titles(const QList<Script*>& scripts)
    {
        QStringList list;
        for (const Script* script : scripts)
            list << script->title();
        return list;
    }

    QTemporaryDir folder_;
    std::unique_ptr<ScriptContainer> container_;
    std::unique_ptr<Defaults> defaults_;
    ManualWallClock clock_{startTime};
    ManualContextSaver saver_;
};

#pragma once

// A library window over a real store and preferences file in a fresh folder,
// with a clock that stands still, a saver that counts and can fail, file panels
// that answer what the test says, and display frames the test fires by hand.
#include "AccessibilitySettings.h"
#include "ContextSaver.h"
#include "Defaults.h"
#include "FilePicker.h"
#include "FrameSource.h"
#include "LibraryModel.h"
#include "LibraryView.h"
#include "LibraryWindow.h"
#include "Preferences.h"
#include "QtPrinters.h"
#include "Script.h"
#include "ScriptContext.h"
#include "Session.h"
#include "ShortcutSettings.h"
#include "WallClock.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// The fields a test gives a script it puts in the store.
struct Stored {
    QString body;
    std::optional<qint64> order;
    bool pinned = false;
    bool archived = false;
    std::optional<double> deletedAt;
    double modified = 700'000'000 - 300;
    std::optional<double> created = 600'000'000;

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

inline Stored with()
{
    return {};
}

class LibraryWindowFixture : public ::testing::Test {
protected:
    static constexpr double startTime = 700'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        container_ = ScriptContainer::open(folder_.filePath(QStringLiteral("library.store")).toStdString());
        defaults_ = std::make_unique<Defaults>(folder_.filePath(QStringLiteral("defaults.json")));
        // The sample script stays out unless a test wants it.
        Preferences::libraryInitialized.write(*defaults_, true);
        session_ = std::make_unique<Session>();
        shortcuts_ = std::make_unique<ShortcutSettings>(*defaults_);
        FrameSource::setFactory([this] {
            auto source = std::make_unique<ManualFrameSource>();
            ManualFrameSource* made = source.get();
            frames_.push_back(made);
            QObject::connect(made, &QObject::destroyed, [this, made] {
                std::replace(frames_.begin(), frames_.end(), made, static_cast<ManualFrameSource*>(nullptr));
            });
            return source;
        });
        AccessibilitySettings::shared().setReduceMotion(false);
    }

    void TearDown() override
    {
        delete window_.data();
        FrameSource::setFactory({});
        AccessibilitySettings::shared().setReduceMotion(false);
    }

    ScriptContext& context() { return container_->mainContext(); }
    Defaults& defaults() { return *defaults_; }
    Session& session() { return *session_; }
    ShortcutSettings& shortcuts() { return *shortcuts_; }

    LibraryEnvironment environment()
    {
        LibraryEnvironment environment;
        environment.context = &context();
        environment.session = session_.get();
        environment.shortcuts = shortcuts_.get();
        environment.defaults = defaults_.get();
        environment.clock = &clock_;
        environment.saver = &saver_;
        environment.picker = &picker_;
        environment.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        return environment;
    }

    // The window, made and shown on first use.
    LibraryWindow& window()
    {
        if (!window_) {
            window_ = new LibraryWindow(environment());
            window_->resize(1100, 740);
            window_->show();
        }
        return *window_;
    }

    LibraryView& view() { return *window().libraryView(); }
    LibraryModel& model() { return view().model(); }

    template <typename T>
    T* find(const QString& name)
    {
        return window().findChild<T*>(name);
    }

    // Puts a script into the store directly, as sync or an agent would, and saves.
    Script* add(const QString& title, const Stored& fields = with())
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

    void select(std::initializer_list<const char*> titles)
    {
        QSet<QUuid> ids;
        for (const char* title : titles)
            ids.insert(titled(QString::fromUtf8(title))->id());
        model().setSelected(ids);
    }

    QStringList chosenTitles()
    {
        QStringList titles;
        for (const Script* script : model().chosen())
            titles << script->title();
        return titles;
    }

    // Lets queued announcements (changes made elsewhere) arrive.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Fires a frame at `timestamp` on every active frame source.
    void frame(double timestamp)
    {
        frameTime_ = timestamp;
        for (ManualFrameSource* source : frames_) {
            if (source != nullptr)
                source->tick(timestamp);
        }
    }

    bool framesRunning() const
    {
        for (const ManualFrameSource* source : frames_) {
            if (source != nullptr && source->isActive())
                return true;
        }
        return false;
    }

    // Runs the frames until every animation has settled.
    void runFrames()
    {
        const double until = frameTime_ + 2;
        while (frameTime_ < until && framesRunning())
            frame(frameTime_ + 1.0 / 60);
    }

    QTemporaryDir folder_;
    std::unique_ptr<ScriptContainer> container_;
    std::unique_ptr<Defaults> defaults_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<ShortcutSettings> shortcuts_;
    ManualWallClock clock_{startTime};
    ManualContextSaver saver_;
    AnsweringFilePicker picker_;
    std::vector<ManualFrameSource*> frames_;
    double frameTime_ = 0;
    QPointer<LibraryWindow> window_;
};

#pragma once

// A library window over the store fixture's store and preferences file, with
// file panels that answer what the test says and display frames the test fires
// by hand.
#include "AccessibilitySettings.h"
#include "FilePicker.h"
#include "FrameSource.h"
#include "LibraryModel.h"
#include "LibraryStoreFixture.h"
#include "LibraryView.h"
#include "LibraryWindow.h"
#include "ManualFrameSource.h"
#include "Preferences.h"
#include "QtPrinters.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// Scripts last edited five minutes before the clock's time, made long before.
inline Stored with()
{
    Stored fields;
    fields.modified = 700'000'000 - 300;
    fields.created = 600'000'000;
    return fields;
}

class LibraryWindowFixture : public LibraryStoreFixture {
protected:
    void SetUp() override
    {
        LibraryStoreFixture::SetUp();
        if (HasFatalFailure())
            return;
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

    using LibraryStoreFixture::add;
    Script* add(const QString& title) { return add(title, with()); }

    void select(std::initializer_list<const char*> titles) { model().setSelected(idsOf(titles)); }

    QStringList chosenTitles() { return titles(model().chosen()); }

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

    std::unique_ptr<Session> session_;
    std::unique_ptr<ShortcutSettings> shortcuts_;
    AnsweringFilePicker picker_;
    std::vector<ManualFrameSource*> frames_;
    double frameTime_ = 0;
    QPointer<LibraryWindow> window_;
};

#pragma once

// A whole application shell in this test process, in the test main's temporary
// home, with a library folder and preferences that start empty for each test.
#include "Defaults.h"
#include "Paths.h"
#include "QtPrinters.h"
#include "QuilloryApp.h"
#include "ShortcutSettings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class AppFixture : public ::testing::Test {
public:
    // Closes `window` and waits until it is gone.
    static bool closeAndWait(QWidget* window)
    {
        QPointer<QWidget> watched = window;
        window->close();
        return QTest::qWaitFor([&] { return watched.isNull(); }, 30000);
    }

protected:
    static QString dataFolder() { return QString::fromStdString((Paths::applicationSupport() / "Quillory").string()); }

    static void removeData()
    {
        if (QFileInfo(dataFolder()).isDir())
            QDir(dataFolder()).removeRecursively();
        Defaults::standard().remove(ShortcutSettings::storageKey);
    }

    // The visible top-level windows' object names, sorted.
    static QStringList visibleWindows()
    {
        QStringList names;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowType() == Qt::Window)
                names << widget->objectName();
        }
        names.sort();
        return names;
    }

    void SetUp() override { removeData(); }

    void TearDown() override
    {
        app_.reset();
        // Windows closed with delete-on-close go on the next turn of the loop.
        QTest::qWait(0);
        removeData();
    }

    // Starts the shell with `bindings` stored as the keyboard shortcuts.
    QuilloryApp& launch(const std::optional<QByteArray>& bindings = std::nullopt)
    {
        if (bindings)
            Defaults::standard().setData(ShortcutSettings::storageKey, *bindings);
        app_ = std::make_unique<QuilloryApp>();
        app_->showLibrary();
        return *app_;
    }

    std::unique_ptr<QuilloryApp> app_;
};

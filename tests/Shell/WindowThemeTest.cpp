// The system appearance reaching the application's windows: a change from the
// desktop gives every themed window its palette anew and repaints it, while a
// window forced to one appearance keeps it.
#include "AccessibilitySettings.h"
#include "LibraryWindow.h"
#include "MakerPalette.h"
#include "QuilloryApp.h"
#include "ReaderWindow.h"
#include "SettingsWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

QRgb windowColour(const QWidget* window)
{
    return window->palette().color(QPalette::Window).rgb();
}

QRgb onScreen(QWidget* window, const QPoint& at)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage().pixel(at);
}

class WindowThemeTest : public ::testing::Test {
protected:
    void SetUp() override { AccessibilitySettings::shared().setDarkAppearance(false); }
    void TearDown() override
    {
        app_.reset();
        QTest::qWait(0);
        AccessibilitySettings::shared().setDarkAppearance(std::nullopt);
    }

    std::unique_ptr<QuilloryApp> app_;
};

TEST_F(WindowThemeTest, ASystemAppearanceChangeRethemesAndRepaintsEveryWindow)
{
    app_ = std::make_unique<QuilloryApp>();
    app_->showLibrary();
    app_->openReader();
    app_->openSettings();
    QWidget* windows[] = {app_->libraryWindow(), app_->readerWindow(), app_->settingsWindow()};
    for (QWidget* window : windows) {
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    const QRgb lightCanvas = MakerPalette::canvas.resolved(false).rgb();
    const QRgb darkCanvas = MakerPalette::canvas.resolved(true).rgb();
    LibraryWindow* library = app_->libraryWindow();
    // The toolbar is drawn on the canvas; its far corner holds no button.
    QWidget* toolbar = library->findChild<QWidget*>(QStringLiteral("library-toolbar"));
    ASSERT_NE(toolbar, nullptr);
    const QPoint inContent = toolbar->mapTo(library, QPoint(toolbar->width() - 2, 1));
    EXPECT_EQ(onScreen(library, inContent), lightCanvas);
    for (QWidget* window : windows)
        EXPECT_EQ(windowColour(window), lightCanvas) << window->objectName().toStdString();

    AccessibilitySettings::shared().setDarkAppearance(true);
    for (QWidget* window : windows)
        EXPECT_EQ(windowColour(window), darkCanvas) << window->objectName().toStdString();
    EXPECT_EQ(onScreen(library, inContent), darkCanvas);

    // A window forced to the light appearance stays light in a dark system.
    Appearance::apply(library, QStringLiteral("Light"));
    AccessibilitySettings::shared().setDarkAppearance(false);
    AccessibilitySettings::shared().setDarkAppearance(true);
    EXPECT_EQ(windowColour(library), lightCanvas);
    EXPECT_EQ(onScreen(library, inContent), lightCanvas);
    EXPECT_EQ(windowColour(app_->settingsWindow()), darkCanvas);
}

} // namespace

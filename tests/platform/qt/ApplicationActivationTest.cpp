// Bringing the application forward: the desktop's way and the test seam.
#include "ApplicationActivation.h"
#include "CountingActivation.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(ApplicationActivation, TheDesktopsUnlessATestInstalledAnother)
{
    ApplicationActivation& desktop = ApplicationActivation::current();
    EXPECT_NE(dynamic_cast<DesktopActivation*>(&desktop), nullptr);

    CountingActivation counting;
    ApplicationActivation::install(&counting);
    ApplicationActivation::current().activate();
    ApplicationActivation::current().activate();
    EXPECT_EQ(counting.count(), 2);

    ApplicationActivation::install(nullptr);
    EXPECT_EQ(&ApplicationActivation::current(), &desktop);
}

TEST(ApplicationActivation, BringsAMinimisedWindowBackAndActivatesIt)
{
    DesktopActivation desktop;
    desktop.activate(); // no window: nothing to do, and no failure

    QWindow window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    window.setWindowStates(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowStates() & Qt::WindowMinimized; }, 30000));

    desktop.activate();
    EXPECT_FALSE(window.windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
}

} // namespace

#include "PreferenceSlider.h"
#include "Defaults.h"
#include "ReaderPreferenceKeys.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

namespace {

namespace keys = ReaderPreferenceKeys;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The storing rule: nearest grid point from the lower bound, halves away from
// zero, clamped; non-finite input stores nothing.
struct SnapCase {
    const char* name;
    double value;
    double lower;
    double upper;
    double increment;
    std::optional<double> stored;
};

void PrintTo(const SnapCase& c, std::ostream* out)
{
    *out << c.name;
}

class PreferenceSliderSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(PreferenceSliderSnap, StoresTheNearestGridPointWithinBounds)
{
    const SnapCase& c = GetParam();
    const std::optional<double> stored = PreferenceSlider::snapped(c.value, c.lower, c.upper, c.increment);
    ASSERT_EQ(stored.has_value(), c.stored.has_value());
    if (stored) {
        EXPECT_DOUBLE_EQ(*stored, *c.stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, PreferenceSliderSnap,
                         ::testing::Values(SnapCase{"TextSizeHalfRoundsUp", 34.5, 20, 56, 1, 35},
                                           SnapCase{"TextSizeBelowHalfRoundsDown", 34.49, 20, 56, 1, 34},
                                           SnapCase{"PaceHalfStepRoundsUp", 62.5, 60, 240, 5, 65},
                                           SnapCase{"PaceBelowHalfStepRoundsDown", 62.4, 60, 240, 5, 60},
                                           SnapCase{"PaceOffGridPlusStep", 148, 60, 240, 5, 150},
                                           SnapCase{"PaceOffGridMinusStep", 138, 60, 240, 5, 140},
                                           SnapCase{"AboveUpperClamps", 57, 20, 56, 1, 56},
                                           SnapCase{"BelowLowerClamps", 19.5, 20, 56, 1, 20},
                                           SnapCase{"FarBelowLowerClamps", -1000, 40, 100, 5, 40},
                                           SnapCase{"OpacityStepToTop", 100, 40, 100, 5, 100},
                                           SnapCase{"OpacityOvershootClamps", 102.5, 40, 100, 5, 100},
                                           SnapCase{"GridFromLowerBoundNotZero", 43, 41, 100, 5, 41},
                                           SnapCase{"NaNStoresNothing", nan, 20, 56, 1, std::nullopt},
                                           SnapCase{"InfinityStoresNothing", inf, 20, 56, 1, std::nullopt},
                                           SnapCase{"NegativeInfinityStoresNothing", -inf, 20, 56, 1, std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ShownCase {
    const char* name;
    double stored;
    double lower;
    double upper;
    double shown;
};

void PrintTo(const ShownCase& c, std::ostream* out)
{
    *out << c.name;
}

class PreferenceSliderShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(PreferenceSliderShown, ClampsWhatItShows)
{
    const ShownCase& c = GetParam();
    EXPECT_DOUBLE_EQ(PreferenceSlider::displayedValue(c.stored, c.lower, c.upper), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Rule, PreferenceSliderShown,
                         ::testing::Values(ShownCase{"InRangeOffGrid", 143, 60, 240, 143},
                                           ShownCase{"AboveUpper", 80, 20, 56, 56},
                                           ShownCase{"BelowLower", 3, 20, 56, 20},
                                           ShownCase{"NaNShowsLower", nan, 20, 56, 20},
                                           ShownCase{"InfinityShowsLower", inf, 20, 56, 20},
                                           ShownCase{"NegativeInfinityShowsLower", -inf, 40, 100, 40}),
                         [](const auto& row) { return std::string(row.param.name); });

// A slider over a real defaults store in a temporary folder.
class PreferenceSliderWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("defaults.json")));
    }

    std::unique_ptr<PreferenceSlider> make(const QString& key)
    {
        if (key == keys::points)
            return std::make_unique<PreferenceSlider>(*defaults, key, QStringLiteral("Text size"), 20, 56, 1,
                                                      QStringLiteral("pt"), QStringLiteral("points"));
        if (key == keys::wpm)
            return std::make_unique<PreferenceSlider>(*defaults, key, QStringLiteral("Reading pace"), 60, 240, 5,
                                                      QStringLiteral("wpm"), QStringLiteral("words per minute"));
        return std::make_unique<PreferenceSlider>(*defaults, key, QStringLiteral("Reader opacity"), 40, 100, 5,
                                                  QStringLiteral("%"), QStringLiteral("percent"));
    }

    static QString shownText(const PreferenceSlider& slider)
    {
        return slider.findChild<QLabel*>(QStringLiteral("value"))->text();
    }

    QTemporaryDir folder;
    std::unique_ptr<Defaults> defaults;
};

struct ArrowCase {
    const char* name;
    QString key;
    std::optional<double> stored; // none: key absent
    double shown;
    const char* shownText;
    Qt::Key arrow;
    double storedAfter;
};

void PrintTo(const ArrowCase& c, std::ostream* out)
{
    *out << c.name;
}

class PreferenceSliderArrows : public PreferenceSliderWidget, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(PreferenceSliderArrows, StepFromTheShownValueAndStoreEveryTime)
{
    const ArrowCase& c = GetParam();
    if (c.stored)
        defaults->setDouble(c.key, *c.stored);
    if (c.stored && std::isnan(*c.stored) && !std::isnan(defaults->doubleValue(c.key).value_or(0)))
        GTEST_SKIP() << "this defaults store does not keep NaN";

    auto slider = make(c.key);
    slider->show();
    EXPECT_DOUBLE_EQ(slider->displayedValue(), c.shown);
    EXPECT_EQ(shownText(*slider), QString::fromUtf8(c.shownText));

    QSignalSpy writes(defaults.get(), &Defaults::valueChanged);
    QTest::keyClick(slider->track(), c.arrow);
    EXPECT_EQ(writes.count(), 1) << "one write per key press, also when the value is unchanged";
    ASSERT_TRUE(defaults->doubleValue(c.key).has_value());
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(c.key), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PreferenceSliderArrows,
    ::testing::Values(ArrowCase{"PaceOffGridRight", keys::wpm, 143, 143, "143 wpm", Qt::Key_Right, 150},
                      ArrowCase{"PaceOffGridLeft", keys::wpm, 143, 143, "143 wpm", Qt::Key_Left, 140},
                      ArrowCase{"TextSizeAboveRangeDown", keys::points, 80, 56, "56 pt", Qt::Key_Down, 55},
                      ArrowCase{"TextSizeNaNUp", keys::points, nan, 20, "20 pt", Qt::Key_Up, 21},
                      ArrowCase{"TextSizeAtTopUp", keys::points, 56, 56, "56 pt", Qt::Key_Up, 56},
                      ArrowCase{"TextSizeAtTopRight", keys::points, 56, 56, "56 pt", Qt::Key_Right, 56},
                      ArrowCase{"PaceAtBottomLeft", keys::wpm, 60, 60, "60 wpm", Qt::Key_Left, 60},
                      ArrowCase{"PaceAtBottomDown", keys::wpm, 60, 60, "60 wpm", Qt::Key_Down, 60},
                      ArrowCase{"TextSizeAbsentUsesDefault", keys::points, std::nullopt, 34, "34 pt", Qt::Key_Right,
                                35},
                      ArrowCase{"OpacityOffGridUp", keys::opacity, 97.5, 97.5, "97 %", Qt::Key_Up, 100}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PreferenceSliderWidget, ShowingAnOutOfRangeValueNeverWritesIt)
{
    defaults->setDouble(keys::points, 80);
    QSignalSpy writes(defaults.get(), &Defaults::valueChanged);
    auto slider = make(keys::points);
    slider->resize(300, slider->sizeHint().height());
    slider->show();
    defaults->setDouble(keys::wpm, 100); // another key changing refreshes nothing here
    EXPECT_EQ(writes.count(), 1);
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(keys::points), 80);
    EXPECT_EQ(slider->track()->value(), slider->track()->maximum()) << "the thumb sits at the top";
}

TEST_F(PreferenceSliderWidget, KeyRepeatStepsEachTime)
{
    defaults->setDouble(keys::points, 34);
    auto slider = make(keys::points);
    slider->show();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), false);
    QCoreApplication::sendEvent(slider->track(), &first);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(slider->track(), &repeat);
    }
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(keys::points), 38);
    EXPECT_EQ(shownText(*slider), QStringLiteral("38 pt"));
}

TEST_F(PreferenceSliderWidget, AccessibilityStepsAndReadsSpokenUnits)
{
    defaults->setDouble(keys::opacity, 95);
    auto slider = make(keys::opacity);
    slider->show();
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(slider->track());
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Slider);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Reader opacity"));
    EXPECT_EQ(access->text(QAccessible::Value), QStringLiteral("95 percent"));
    ASSERT_NE(access->actionInterface(), nullptr);

    access->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(keys::opacity), 100);
    EXPECT_EQ(access->text(QAccessible::Value), QStringLiteral("100 percent"));
    // The desktop's bridge passes the value on as a bare number; the units
    // reach the listener in the description.
    EXPECT_EQ(access->text(QAccessible::Description), QStringLiteral("100 percent"));

    access->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    access->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(keys::opacity), 90);
}

// The rows above and below the slider are for the eye: a client meets the
// slider alone, its title as the name and its value with units.
TEST_F(PreferenceSliderWidget, OnlyTheSliderIsInTheAccessibilityTree)
{
    const std::pair<QString, const char*> sliders[] = {
        {keys::points, "34 points"}, {keys::wpm, "140 words per minute"}, {keys::opacity, "100 percent"}};
    for (const auto& [key, spoken] : sliders) {
        SCOPED_TRACE(key.toStdString());
        auto slider = make(key);
        slider->show();
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(slider.get());
        ASSERT_EQ(node->childCount(), 1);
        EXPECT_EQ(node->child(0)->object(), slider->track());
        EXPECT_EQ(node->indexOfChild(node->child(0)), 0);
        EXPECT_EQ(node->child(0)->text(QAccessible::Name), slider->title());
        EXPECT_EQ(node->child(0)->text(QAccessible::Description), QString::fromUtf8(spoken));
    }
}

TEST_F(PreferenceSliderWidget, DisabledSliderIgnoresKeysAndAccessibility)
{
    defaults->setDouble(keys::opacity, 60);
    auto slider = make(keys::opacity);
    slider->show();
    slider->setEnabled(false);
    QSignalSpy writes(defaults.get(), &Defaults::valueChanged);
    QTest::keyClick(slider->track(), Qt::Key_Right);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(slider->track());
    access->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    // An assistive client may set a value outright, not only step it.
    ASSERT_NE(access->valueInterface(), nullptr);
    access->valueInterface()->setCurrentValue(80.0);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(keys::opacity), 60);
}

TEST_F(PreferenceSliderWidget, DraggingStoresOnlyGridValuesWithinBounds)
{
    auto slider = make(keys::wpm);
    slider->resize(337, slider->sizeHint().height());
    slider->show();
    QSlider* track = slider->track();
    const int y = track->height() / 2;

    QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, QPoint(track->width() / 3, y));
    for (int x : {track->width() / 2 + 3, track->width() - 7, track->width() + 50, 1, -40}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), track->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(track, &move);
        const double stored = *defaults->doubleValue(keys::wpm);
        EXPECT_GE(stored, 60);
        EXPECT_LE(stored, 240);
        EXPECT_DOUBLE_EQ(std::fmod(stored - 60, 5), 0) << stored;
        if (x > track->width()) {
            EXPECT_DOUBLE_EQ(stored, 240);
        }
        if (x < 0) {
            EXPECT_DOUBLE_EQ(stored, 60);
        }
    }
    QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(0, y));
    EXPECT_EQ(shownText(*slider), QStringLiteral("60 wpm"));
}

TEST_F(PreferenceSliderWidget, NonFiniteSelectionIsDropped)
{
    defaults->setDouble(keys::points, 30);
    auto slider = make(keys::points);
    QSignalSpy writes(defaults.get(), &Defaults::valueChanged);
    slider->setSelection(nan);
    slider->setSelection(-inf);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_DOUBLE_EQ(*defaults->doubleValue(keys::points), 30);
}

TEST_F(PreferenceSliderWidget, FollowsOtherWriters)
{
    auto slider = make(keys::wpm);
    slider->show();
    EXPECT_EQ(shownText(*slider), QStringLiteral("140 wpm"));
    defaults->setDouble(keys::wpm, 212.9);
    EXPECT_EQ(shownText(*slider), QStringLiteral("212 wpm")) << "the whole-number part, truncated";
    EXPECT_EQ(slider->accessibilityValue(), QStringLiteral("212 words per minute"));
    defaults->remove(keys::wpm);
    EXPECT_EQ(shownText(*slider), QStringLiteral("140 wpm"));
}

} // namespace

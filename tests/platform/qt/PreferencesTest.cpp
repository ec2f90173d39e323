#include "Preferences.h"
#include "Defaults.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace Preferences;

const std::vector<const NumberPreference*> numbers{&readerPoints, &readerWpm, &readerOpacity};
const std::vector<const ChoicePreference*> choiceTexts{&readerFace, &readerAppearance, &readerMode, &librarySort};

TEST(PreferenceTable, KeysAreDistinctAndDefaultsAreValuesTheUserCanPick)
{
    const QStringList keys{readerPoints.key,
                           readerWpm.key,
                           readerOpacity.key,
                           readerFace.key,
                           readerAppearance.key,
                           readerMode.key,
                           librarySort.key,
                           libraryInitialized.key,
                           agentAccess.key,
                           keyboardBindings.key,
                           updatesAutomaticChecks.key,
                           updatesAutomaticDownloads.key,
                           updatesLastCheckDate.key,
                           syncLocation.key};
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    for (const NumberPreference* number : numbers) {
        SCOPED_TRACE(number->key.toStdString());
        EXPECT_LT(number->lower, number->upper);
        EXPECT_GT(number->step, 0);
        EXPECT_TRUE(number->isPick(number->fallback));
        EXPECT_TRUE(number->isPick(number->lower));
        EXPECT_TRUE(number->isPick(number->upper));
    }
    for (const ChoicePreference* choice : choiceTexts) {
        SCOPED_TRACE(choice->key.toStdString());
        EXPECT_TRUE(choice->choices.contains(choice->fallback));
        EXPECT_EQ(QSet<QString>(choice->choices.begin(), choice->choices.end()).size(), choice->choices.size());
    }
}

struct PickCase {
    const NumberPreference* preference;
    double value;
    bool pick;
};

void PrintTo(const PickCase& c, std::ostream* os)
{
    *os << c.preference->key.toStdString() << " " << c.value;
}

class NumberPicks : public ::testing::TestWithParam<PickCase> {};

TEST_P(NumberPicks, AreWithinTheBoundsAndOnTheGrid)
{
    EXPECT_EQ(GetParam().preference->isPick(GetParam().value), GetParam().pick);
}

constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Table, NumberPicks,
                         ::testing::Values(PickCase{&readerPoints, 20, true}, PickCase{&readerPoints, 56, true},
                                           PickCase{&readerPoints, 34.5, false}, PickCase{&readerPoints, 19, false},
                                           PickCase{&readerPoints, 57, false}, PickCase{&readerWpm, 145, true},
                                           PickCase{&readerWpm, 142, false}, PickCase{&readerWpm, 237.5, false},
                                           PickCase{&readerWpm, 55, false}, PickCase{&readerWpm, 245, false},
                                           PickCase{&readerWpm, std::nan(""), false}, PickCase{&readerWpm, inf, false},
                                           PickCase{&readerOpacity, 40, true}, PickCase{&readerOpacity, 35, false}));

class StoredPreferences : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    QTemporaryDir folder_;
    Defaults defaults_{folder_.filePath(QStringLiteral("defaults.json"))};
};

TEST_F(StoredPreferences, ReadTheirDefaultWhenAbsentOrOfAnotherType)
{
    EXPECT_EQ(readerWpm.read(defaults_), 140.0);
    EXPECT_EQ(readerFace.read(defaults_), QStringLiteral("System"));
    EXPECT_TRUE(agentAccess.read(defaults_));
    EXPECT_FALSE(keyboardBindings.read(defaults_).has_value());

    defaults_.setString(readerWpm.key, QStringLiteral("fast"));
    defaults_.setDouble(readerFace.key, 3);
    defaults_.setString(agentAccess.key, QStringLiteral("false"));
    defaults_.setString(keyboardBindings.key, QStringLiteral("{}"));
    EXPECT_EQ(readerWpm.read(defaults_), 140.0);
    EXPECT_EQ(readerFace.read(defaults_), QStringLiteral("System"));
    EXPECT_TRUE(agentAccess.read(defaults_));
    EXPECT_FALSE(keyboardBindings.read(defaults_).has_value());
}

TEST_F(StoredPreferences, KeepWhatIsWrittenWithItsTypeAndResetToTheDefault)
{
    readerWpm.write(defaults_, 185);
    readerMode.write(defaults_, QStringLiteral("Passages"));
    agentAccess.write(defaults_, false);
    updatesLastCheckDate.write(defaults_, 7.5);
    keyboardBindings.write(defaults_, QByteArray("{}"));

    const Defaults reopened(defaults_.filePath());
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("reader.wpm")), 185.0);
    EXPECT_EQ(reopened.stringValue(QStringLiteral("reader.mode")), QStringLiteral("Passages"));
    EXPECT_EQ(reopened.boolValue(QStringLiteral("agent.access")), false);
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("updates.last-check-date")), 7.5);
    EXPECT_EQ(reopened.dataValue(QStringLiteral("keyboard.bindings")), QByteArray("{}"));

    readerWpm.reset(defaults_);
    EXPECT_EQ(defaults_.doubleValue(readerWpm.key), 140.0);
}

} // namespace

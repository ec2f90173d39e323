// The keyboard shortcut model: what it loads, the changes it accepts or refuses and
// why, what it writes, and the key texts it gives the menus and hover help.
#include "ShortcutSettings.h"
#include "Defaults.h"
#include "KeyNotation.h"
#include "QtPrinters.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Gives gtest a readable form of a binding for failure messages, the key text followed by both
// flags, instead of raw bytes.
static void PrintTo(const ShortcutBinding& binding, std::ostream* out)
{
    *out << "{key \"" << binding.key.toStdString() << "\" shift " << binding.shift << " option " << binding.option
         << '}';
}

namespace {

using Bindings = ShortcutSettings::Bindings;

// Shift and option default to off, so bound("s", false, true) is the key "s" with only option. The
// key is read as UTF-8, so "é" becomes one character.
ShortcutBinding bound(const char* key, bool shift = false, bool option = false)
{
    return ShortcutBinding{QString::fromUtf8(key), shift, option};
}

// A fresh defaults file, with "keyboard.bindings" holding `stored` when given.
class ShortcutSettingsTest : public ::testing::Test {
protected:
    // Every path the fixture uses lies in this temporary folder; a failed assertion here stops the
    // test before build() can write anywhere.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The stored bytes go under the storage key before the model is constructed, because the model
    // picks up the stored bindings when it is built. AStoredValueOfAnotherTypeGivesTheDefaults
    // builds a second model for the same reason.
    void build(const std::optional<QByteArray>& stored = std::nullopt)
    {
        defaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("defaults.json")));
        if (stored)
            defaults->setData(ShortcutSettings::storageKey, *stored);
        shortcuts = std::make_unique<ShortcutSettings>(*defaults);
    }

    // The stored bindings as a fresh reader of the file sees them: none when the
    // key is absent or undecodable.
    std::optional<Bindings> storedBindings() const
    {
        // A second Defaults on the same file, so the result shows what reached the file rather
        // than what the fixture's own `defaults` object holds.
        Defaults reread(folder.filePath(QStringLiteral("defaults.json")));
        const std::optional<QByteArray> data = reread.dataValue(ShortcutSettings::storageKey);
        // decode gives no value for data it cannot read, so "absent" and "unreadable" both come
        // back as nullopt.
        return data ? ShortcutSettings::decode(*data) : std::nullopt;
    }

    // Each test gets its own folder, so no defaults.json carries over from an earlier test.
    QTemporaryDir folder;
    std::unique_ptr<Defaults> defaults;
    // Built from *defaults; declaring `defaults` before it means `defaults` is destroyed after
    // `shortcuts`.
    std::unique_ptr<ShortcutSettings> shortcuts;
};

// Loading.
struct LoadCase {
    const char* name;
    std::optional<QByteArray> stored;
    // Expected Ctrl-style text, for example "Ctrl+B", compared after value_or(QString()) turns "no
    // display" into an empty string.
    QString sidebar; // display form, empty for none
    QString playback; // display form, empty for none
};

// Only the case name is printed, so gtest's parameter listing stays one short word per row.
void PrintTo(const LoadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ShortcutSettingsLoading : public ShortcutSettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ShortcutSettingsLoading, LoadsStoredBindingsOrTheDefaultsAndNeverWrites)
{
    const LoadCase& c = GetParam();
    build(c.stored);
    // Taken right after construction, then compared after the getters run, so reading bindings and
    // the error must not touch the stored value.
    const std::optional<QByteArray> before = defaults->dataValue(ShortcutSettings::storageKey);
    EXPECT_EQ(shortcuts->binding(ShortcutAction::sidebar).display().value_or(QString()), c.sidebar);
    EXPECT_EQ(shortcuts->binding(ShortcutAction::playback).display().value_or(QString()), c.playback);
    // No case binds closeReader and it has no default, so it must stay without a display in every
    // row.
    EXPECT_FALSE(shortcuts->binding(ShortcutAction::closeReader).display().has_value());
    // A bad stored value falls back to the defaults silently; loading never sets the error
    // sentence.
    EXPECT_FALSE(shortcuts->error().has_value());
    EXPECT_EQ(defaults->dataValue(ShortcutSettings::storageKey), before) << "loading never writes";
    // A fresh reader finds the key only when build() stored one. In the NothingStored row this
    // shows the defaults were not written out by construction.
    EXPECT_EQ(Defaults(defaults->filePath()).contains(ShortcutSettings::storageKey), c.stored.has_value());
}

// A readable object replaces the defaults as a whole, with no merging: storing only playback
// leaves sidebar unbound. Extra members and names that are not actions are ignored. A single
// malformed member, such as a missing "option", a number for "shift", a null key or a non-object
// value, rejects everything and gives the defaults. Reserved keys and chords shared by two actions
// load unchanged, because those checks belong to set(). Modifier text is always ordered Ctrl, Alt,
// Shift.
INSTANTIATE_TEST_SUITE_P(
    Stored, ShortcutSettingsLoading,
    ::testing::Values(LoadCase{"NothingStored", std::nullopt, QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"OnlyPlaybackStoredReplacesDefaults",
                               QByteArray(R"({"playback": {"key": "p", "shift": true, "option": false}})"), QString(),
                               QStringLiteral("Ctrl+Shift+P")},
                      LoadCase{"AllModifiersExtraMembersAndUnknownNames",
                               QByteArray(R"({"playback": {"key": "1", "shift": true, "option": true, "extra": 3},
                                "sidebar": {"key": "b", "shift": false, "option": true},
                                "future": {"key": "x", "shift": false, "option": false}})"),
                               QStringLiteral("Ctrl+Alt+B"), QStringLiteral("Ctrl+Alt+Shift+1")},
                      LoadCase{"EmptyObjectBindsNothing", QByteArray("{}"), QString(), QString()},
                      LoadCase{"MissingOptionGivesDefaults", QByteArray(R"({"playback": {"key": "p", "shift": true}})"),
                               QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"MistypedShiftGivesDefaults",
                               QByteArray(R"({"playback": {"key": "p", "shift": 1, "option": false}})"),
                               QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"KeyNotATextGivesDefaults",
                               QByteArray(R"({"playback": {"key": null, "shift": false, "option": false}})"),
                               QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"MemberNotAnObjectGivesDefaults", QByteArray(R"({"playback": "p"})"),
                               QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"ArrayGivesDefaults", QByteArray(R"([{"key": "p", "shift": true, "option": false}])"),
                               QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"NotJsonGivesDefaults", QByteArray("not json"), QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"EmptyDataGivesDefaults", QByteArray(), QStringLiteral("Ctrl+B"), QString()},
                      LoadCase{"ReservedKeyIsUsedAsStored",
                               QByteArray(R"({"playback": {"key": "s", "shift": false, "option": false}})"), QString(),
                               QStringLiteral("Ctrl+S")},
                      LoadCase{"OneChordForTwoActionsIsUsedAsStored",
                               QByteArray(R"({"sidebar": {"key": "b", "shift": false, "option": false},
                                "playback": {"key": "b", "shift": false, "option": false}})"),
                               QStringLiteral("Ctrl+B"), QStringLiteral("Ctrl+B")}),
    [](const auto& row) { return std::string(row.param.name); });

// The key holds a string rather than data here. The test expects the model to fall back to the
// defaults, exactly as it does for undecodable data.
TEST_F(ShortcutSettingsTest, AStoredValueOfAnotherTypeGivesTheDefaults)
{
    build();
    defaults->setString(ShortcutSettings::storageKey, QStringLiteral(R"({"playback": {"key": "k"}})"));
    ShortcutSettings reloaded(*defaults);
    EXPECT_EQ(reloaded.bindings(), ShortcutSettings::defaultBindings());
}

// Changes, one after another, each with the outcome the model must report.
struct Step {
    ShortcutAction action;
    ShortcutBinding binding;
    // nullopt means the step must be accepted; otherwise this is the exact sentence the refusal
    // must leave in error().
    std::optional<QString> error; // after the step
};

struct ChangeCase {
    const char* name;
    std::optional<QByteArray> stored;
    std::vector<Step> steps;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

// An empty optional, matching the error after any accepted change.
const std::optional<QString> accepted;
// Whole sentences are compared, so a change to either sentence in the model needs no change here.
const std::optional<QString> reserved = ShortcutSettings::reservedSentence;
const std::optional<QString> duplicate = ShortcutSettings::duplicateSentence;

class ShortcutSettingsChanges : public ShortcutSettingsTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ShortcutSettingsChanges, AcceptsSavesAndNotifiesOrRefusesWithTheReason)
{
    const ChangeCase& c = GetParam();
    build(c.stored);
    // Both spies live for the whole case and are cleared before each step, so every count below
    // belongs to one set() call.
    QSignalSpy bindingChanges(shortcuts.get(), &ShortcutSettings::bindingsChanged);
    QSignalSpy errorChanges(shortcuts.get(), &ShortcutSettings::errorChanged);

    int step = 0;
    for (const Step& s : c.steps) {
        // Failure output names the step, counting from 1, since several steps share one case.
        SCOPED_TRACE("step " + std::to_string(++step));
        const Bindings before = shortcuts->bindings();
        // Read from the file, so the comparison after a refusal proves nothing was written, not
        // just that memory is unchanged.
        const std::optional<Bindings> storedBefore = storedBindings();
        const std::optional<QString> errorBefore = shortcuts->error();
        bindingChanges.clear();
        errorChanges.clear();

        shortcuts->set(s.binding, s.action);

        EXPECT_EQ(shortcuts->error(), s.error);
        // errorChanged fires only when the sentence actually changes. Two reserved refusals in a
        // row give one signal and then none; an accepted step after a refusal gives one as the
        // error clears.
        EXPECT_EQ(errorChanges.count(), errorBefore == s.error ? 0 : 1);
        if (s.error) {
            // A refusal is all or nothing: the bindings, the file and bindingsChanged all stay as
            // they were.
            EXPECT_EQ(shortcuts->bindings(), before) << "a refusal changes no binding";
            EXPECT_EQ(storedBindings(), storedBefore) << "a refusal writes nothing";
            EXPECT_EQ(bindingChanges.count(), 0);
        } else {
            Bindings expected = before;
            // Bindings is keyed by the action's raw name. Insert replaces the action's current
            // binding, so the expected set is the old one with exactly that entry swapped.
            expected.insert(rawValue(s.action), s.binding);
            EXPECT_EQ(shortcuts->bindings(), expected);
            EXPECT_EQ(storedBindings(), std::optional<Bindings>(expected)) << "an accepted change is saved";
            // ResettingTheCurrentBindingClearsTheErrorAndSavesAgain sets sidebar to the "b" it
            // already had, and still expects one signal and a write.
            EXPECT_EQ(bindingChanges.count(), 1) << "notified even when the binding is the same";
        }
    }
}

// Reading the rows: shift alone does not lift a reservation, option does. Fourteen lowercase
// letters are reserved; "r", "1" and the upper-case "S" pass, so the check is case-sensitive. A
// duplicate needs the same key, shift and option on a different action. Reserved is reported ahead
// of duplicate. An empty key is accepted with any flags and frees its old chord. Re-setting an
// action's own chord is no duplicate. A reserved binding that was loaded cannot be set again. In
// UnknownNamesSurviveASave, sidebar takes "k" although the name "future" holds the same chord.
// That shows names that are not actions are kept and saved, but are not checked for duplicates.
INSTANTIATE_TEST_SUITE_P(
    Set, ShortcutSettingsChanges,
    ::testing::Values(ChangeCase{"ReservedKeyNeedsOption",
                                 std::nullopt,
                                 {{ShortcutAction::playback, bound("s"), reserved},
                                  {ShortcutAction::playback, bound("s", true), reserved},
                                  {ShortcutAction::playback, bound("s", false, true), accepted}}},
                      ChangeCase{"EveryReservedKeyAndNoOther",
                                 std::nullopt,
                                 {{ShortcutAction::restart, bound("a"), reserved},
                                  {ShortcutAction::restart, bound("c"), reserved},
                                  {ShortcutAction::restart, bound("v"), reserved},
                                  {ShortcutAction::restart, bound("x"), reserved},
                                  {ShortcutAction::restart, bound("z"), reserved},
                                  {ShortcutAction::restart, bound("q"), reserved},
                                  {ShortcutAction::restart, bound("w"), reserved},
                                  {ShortcutAction::restart, bound("h"), reserved},
                                  {ShortcutAction::restart, bound("m"), reserved},
                                  {ShortcutAction::restart, bound("n"), reserved},
                                  {ShortcutAction::restart, bound("f"), reserved},
                                  {ShortcutAction::restart, bound("s"), reserved},
                                  {ShortcutAction::restart, bound("o"), reserved},
                                  {ShortcutAction::restart, bound("p"), reserved},
                                  {ShortcutAction::restart, bound("r"), accepted},
                                  {ShortcutAction::restart, bound("1"), accepted},
                                  {ShortcutAction::restart, bound("S"), accepted}}},
                      ChangeCase{"SameChordForAnotherActionIsADuplicate",
                                 QByteArray(R"({"restart": {"key": "s", "shift": false, "option": true}})"),
                                 {{ShortcutAction::playback, bound("s", false, true), duplicate},
                                  {ShortcutAction::playback, bound("s", true, true), accepted}}},
                      ChangeCase{"ShiftMakesAnotherChord",
                                 QByteArray(R"({"restart": {"key": "s", "shift": true, "option": true}})"),
                                 {{ShortcutAction::playback, bound("s", false, true), accepted}}},
                      ChangeCase{"FreeingTheSidebarKeyLetsAnotherActionTakeIt",
                                 std::nullopt,
                                 {{ShortcutAction::playback, bound("b"), duplicate},
                                  {ShortcutAction::sidebar, bound(""), accepted},
                                  {ShortcutAction::playback, bound("b"), accepted}}},
                      ChangeCase{"ReservedWinsOverDuplicate",
                                 QByteArray(R"({"sidebar": {"key": "a", "shift": false, "option": false}})"),
                                 {{ShortcutAction::playback, bound("a"), reserved}}},
                      ChangeCase{"UnassignedWithFlagsIsAcceptedAndClearsTheError",
                                 std::nullopt,
                                 {{ShortcutAction::restart, bound("s"), reserved},
                                  {ShortcutAction::restart, bound("", true, true), accepted}}},
                      ChangeCase{"ResettingTheCurrentBindingClearsTheErrorAndSavesAgain",
                                 std::nullopt,
                                 {{ShortcutAction::playback, bound("b"), duplicate},
                                  {ShortcutAction::sidebar, bound("b"), accepted}}},
                      ChangeCase{"RefusalAfterAcceptanceKeepsTheAcceptedBinding",
                                 std::nullopt,
                                 {{ShortcutAction::closeReader, bound("k", false, true), accepted},
                                  {ShortcutAction::closeReader, bound("w"), reserved}}},
                      ChangeCase{"StoredReservedBindingCannotBeSetAgain",
                                 QByteArray(R"({"playback": {"key": "s", "shift": false, "option": false}})"),
                                 {{ShortcutAction::playback, bound("s"), reserved}}},
                      ChangeCase{"UnknownNamesSurviveASave",
                                 QByteArray(R"({"future": {"key": "k", "shift": false, "option": false}})"),
                                 {{ShortcutAction::sidebar, bound("k"), accepted}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ShortcutSettingsTest, RestoreDefaultsClearsTheErrorAndSaves)
{
    // Stored playback makes the current bindings differ from the defaults, so the first restore is
    // a real change with a signal.
    build(QByteArray(R"({"playback": {"key": "k", "shift": true, "option": false}})"));
    // Leaves the reserved sentence set, so the restore must also clear an error.
    shortcuts->set(bound("s"), ShortcutAction::restart);
    ASSERT_EQ(shortcuts->error(), reserved);
    QSignalSpy bindingChanges(shortcuts.get(), &ShortcutSettings::bindingsChanged);
    QSignalSpy errorChanges(shortcuts.get(), &ShortcutSettings::errorChanged);

    shortcuts->restoreDefaults();
    EXPECT_EQ(shortcuts->bindings(), ShortcutSettings::defaultBindings());
    EXPECT_FALSE(shortcuts->error().has_value());
    EXPECT_EQ(storedBindings(), std::optional<Bindings>(ShortcutSettings::defaultBindings()));
    EXPECT_EQ(bindingChanges.count(), 1);
    EXPECT_EQ(errorChanges.count(), 1);

    // Restoring again changes nothing observable, but still writes the key.
    defaults->remove(ShortcutSettings::storageKey);
    shortcuts->restoreDefaults();
    // Counts are still 1 from the first restore: bindings and error are already the defaults and
    // empty, so no signal fires, yet the key is written.
    EXPECT_EQ(bindingChanges.count(), 1);
    EXPECT_EQ(errorChanges.count(), 1);
    EXPECT_EQ(storedBindings(), std::optional<Bindings>(ShortcutSettings::defaultBindings()));
}

TEST_F(ShortcutSettingsTest, WholeAssignmentsNotifyOnlyOnARealChangeAndDoNotSave)
{
    build();
    QSignalSpy bindingChanges(shortcuts.get(), &ShortcutSettings::bindingsChanged);
    QSignalSpy errorChanges(shortcuts.get(), &ShortcutSettings::errorChanged);
    // Assigning values the model already holds emits nothing.
    shortcuts->setBindings(ShortcutSettings::defaultBindings());
    shortcuts->setError(std::nullopt);
    EXPECT_EQ(bindingChanges.count(), 0);
    EXPECT_EQ(errorChanges.count(), 0);

    shortcuts->setBindings({});
    shortcuts->setError(QStringLiteral("Refused."));
    // A repeated identical sentence does not signal a second time, giving the single errorChanged
    // counted below.
    shortcuts->setError(QStringLiteral("Refused."));
    EXPECT_EQ(bindingChanges.count(), 1);
    EXPECT_EQ(errorChanges.count(), 1);
    // Unlike set() and restoreDefaults(), setBindings() leaves the storage key untouched.
    EXPECT_FALSE(defaults->contains(ShortcutSettings::storageKey)) << "a whole assignment does not save";
}

TEST_F(ShortcutSettingsTest, SavedDataReadsBackAsTheSameBindings)
{
    build();
    // Covers a name with quotes that the encoding must escape, a non-ASCII key, an empty key that
    // still carries a flag, and a name that is no action.
    Bindings bindings{{QStringLiteral("sidebar"), bound("b")},
                      {QStringLiteral("playback"), bound("1", true, true)},
                      {QStringLiteral("restart"), bound("", true, false)},
                      {QStringLiteral("some \"other\" name"), bound("é")}};
    shortcuts->setBindings(bindings);
    shortcuts->save();
    EXPECT_EQ(storedBindings(), std::optional<Bindings>(bindings));
    // A second model built on the same Defaults must load exactly what save() wrote, unknown name
    // included.
    EXPECT_EQ(ShortcutSettings(*defaults).bindings(), bindings);
}

// Key texts and chords of single bindings.
struct KeyCase {
    const char* name;
    ShortcutBinding binding;
    QString display; // empty for none
    // A default QKeySequence stands for "no chord".
    QKeySequence keys; // empty for none
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

// Bindings are plain values, so no defaults file or fixture is needed.
class ShortcutBindingKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ShortcutBindingKeys, DisplayAndChord)
{
    const KeyCase& c = GetParam();
    EXPECT_EQ(c.binding.display().value_or(QString()), c.display);
    // A display exists exactly when the key is not empty, whatever the flags.
    EXPECT_EQ(c.binding.display().has_value(), !c.binding.key.isEmpty());
    EXPECT_EQ(c.binding.shortcut(), c.keys);
}

// The display upper-cases the whole key and puts Ctrl, then Alt for option, then Shift in front of
// it. A chord is made only when the first character is a–z or 0–9: "B" and "é" display but give
// none, while "bc" displays as "BC" and chords on B.
INSTANTIATE_TEST_SUITE_P(
    Binding, ShortcutBindingKeys,
    ::testing::Values(KeyCase{"Plain", bound("b"), QStringLiteral("Ctrl+B"), QKeySequence(Qt::CTRL | Qt::Key_B)},
                      KeyCase{"Shift", bound("p", true), QStringLiteral("Ctrl+Shift+P"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
                      KeyCase{"Option", bound("s", false, true), QStringLiteral("Ctrl+Alt+S"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)},
                      KeyCase{"ShiftAndOptionOnADigit", bound("1", true, true), QStringLiteral("Ctrl+Alt+Shift+1"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_1)},
                      KeyCase{"UnassignedWithFlags", bound("", true, true), QString(), QKeySequence()},
                      // Hand-edited keys: the text follows the key as stored; only a first
                      // character a–z or 0–9 makes a chord.
                      KeyCase{"UpperCaseLetter", bound("B"), QStringLiteral("Ctrl+B"), QKeySequence()},
                      KeyCase{"LongerKeyUsesItsFirstCharacter", bound("bc", true), QStringLiteral("Ctrl+Shift+BC"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
                      KeyCase{"AccentedLetter", bound("é"), QStringLiteral("Ctrl+É"), QKeySequence()},
                      KeyCase{"Punctuation", bound(","), QStringLiteral("Ctrl+,"), QKeySequence()},
                      KeyCase{"Space", bound(" "), QStringLiteral("Ctrl+ "), QKeySequence()}),
    [](const auto& row) { return std::string(row.param.name); });

// 36 keys times 4 flag pairs gives 144 bindings; each one's display must match KeyNotation's text
// of its chord and parse back into the same chord.
TEST(ShortcutBindingKeys, TheTextOfEveryChordIsTheOneMenusShow)
{
    for (const QChar key : QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789")) {
        for (const bool shift : {false, true}) {
            for (const bool option : {false, true}) {
                const ShortcutBinding binding{QString(key), shift, option};
                const QKeySequence keys = binding.shortcut();
                // Stops at the first empty chord, since comparing texts for an empty sequence
                // would prove nothing.
                ASSERT_FALSE(keys.isEmpty()) << key.toLatin1();
                EXPECT_EQ(binding.display(), KeyNotation::text(keys)) << key.toLatin1() << shift << option;
                EXPECT_EQ(QKeySequence::fromString(*binding.display(), QKeySequence::NativeText), keys);
            }
        }
    }
    // Fixes KeyNotation's spelling of Ctrl and of a named key and a punctuation key, independent
    // of any binding.
    EXPECT_EQ(KeyNotation::name(Qt::ControlModifier), QStringLiteral("Ctrl"));
    EXPECT_EQ(KeyNotation::text(QKeySequence(Qt::CTRL | Qt::Key_Return)), QStringLiteral("Ctrl+Return"));
    EXPECT_EQ(KeyNotation::text(QKeySequence(Qt::CTRL | Qt::Key_Comma)), QStringLiteral("Ctrl+,"));
}

TEST_F(ShortcutSettingsTest, HoverHelpIsTheTitleAloneOrFollowedByTheShortcutAndFallback)
{
    build();
    // Restart has no default binding and no fallback is given, so the title stands alone without
    // brackets.
    EXPECT_EQ(shortcuts->help(QStringLiteral("Restart reading"), ShortcutAction::restart),
              QStringLiteral("Restart reading"));
    EXPECT_EQ(shortcuts->help(QStringLiteral("Hide sidebar"), ShortcutAction::sidebar),
              QStringLiteral("Hide sidebar (Ctrl+B)"));
    // A fallback is joined after the binding with " or ".
    EXPECT_EQ(shortcuts->help(QStringLiteral("Hide sidebar"), ShortcutAction::sidebar, QStringLiteral("F9")),
              QStringLiteral("Hide sidebar (Ctrl+B or F9)"));
    // Playback is unbound by default, so only the fallback appears in the brackets.
    EXPECT_EQ(shortcuts->help(QStringLiteral("Play"), ShortcutAction::playback, QStringLiteral("Space")),
              QStringLiteral("Play (Space)"));

    // An unassigned binding keeps its modifier flags but shows nothing.
    shortcuts->set(bound("", true, true), ShortcutAction::restart);
    EXPECT_EQ(shortcuts->help(QStringLiteral("Restart reading"), ShortcutAction::restart),
              QStringLiteral("Restart reading"));
    // "r" is not reserved, so this set succeeds and the new chord shows at once in the help text.
    shortcuts->set(bound("r", true), ShortcutAction::restart);
    EXPECT_EQ(shortcuts->help(QStringLiteral("Restart reading"), ShortcutAction::restart),
              QStringLiteral("Restart reading (Ctrl+Shift+R)"));
}

TEST(ShortcutActionNames, RawValuesAndTitlesInOrder)
{
    QStringList names;
    QStringList titles;
    // allShortcutActions gives the order that the two lists below fix, and every raw name must
    // parse back to its own action.
    for (ShortcutAction action : allShortcutActions) {
        names << rawValue(action);
        titles << title(action);
        EXPECT_EQ(shortcutActionFromRawValue(rawValue(action)), action);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("sidebar"), QStringLiteral("playback"), QStringLiteral("restart"),
                                  QStringLiteral("closeReader")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Toggle sidebar"), QStringLiteral("Play or pause"),
                                   QStringLiteral("Restart reading"), QStringLiteral("Close reader")}));
    // Parsing is exact: any case difference, any hyphenated form, trailing space or empty text
    // matches no action.
    for (const char* other : {"Sidebar", "closereader", "", "close-reader", "sidebar "})
        EXPECT_FALSE(shortcutActionFromRawValue(QString::fromUtf8(other)).has_value()) << other;
}

} // namespace

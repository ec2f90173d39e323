// The update service: the signing-key entry decides whether updates exist at
// all, the status agents read, the start failure, the mirrors that republish
// every report of the updater, and the user-initiated check.
#include "AppUpdater.h"

#include "UpdateSettingsKeys.h"
#include "UpdateSigningKey.h"
#include "UpdatesTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using UpdatesTest::Environment;

// Thirty-two bytes in padded Base64 take 44 characters, the last of them a single '='. The cases
// below change this string one way at a time.
const QString validKey = QString::fromLatin1(encodeBase64(QByteArray(32, '\xfb')));

// text is the string written as the key entry, or nullopt when there is none. rawElement puts
// another element in its place. configured is the expected outcome.
struct KeyEntry {
    const char* name;
    std::optional<QString> text;
    QString rawElement;
    bool configured;
};

void PrintTo(const KeyEntry& c, std::ostream* os)
{
    *os << c.name;
}

class KeyEntryTest : public ::testing::TestWithParam<KeyEntry> {};

TEST_P(KeyEntryTest, OnlyStandardBase64OfExactly32BytesSetsUpUpdates)
{
    Environment environment;
    environment.keyEntry = GetParam().text;
    environment.rawKeyElement = GetParam().rawElement;
    const auto service = environment.make();

    if (GetParam().configured) {
        // gtest evaluates the streamed message only when the expectation fails. At that point
        // startupError has a value, so dereferencing it is fine.
        EXPECT_FALSE(service->startupError().has_value()) << service->startupError()->toStdString();
        EXPECT_NE(service->updater(), nullptr);
        EXPECT_NE(service->agentDriver(), nullptr);
        EXPECT_TRUE(service->canCheckForUpdates());
        return;
    }
    // Without a usable key there is no updater and no driver at all, and the status phase is
    // "unavailable".
    EXPECT_EQ(service->startupError(), AppUpdater::notConfiguredMessage);
    EXPECT_EQ(service->updater(), nullptr);
    EXPECT_EQ(service->agentDriver(), nullptr);
    EXPECT_EQ(environment.driver(), nullptr);
    EXPECT_FALSE(service->canCheckForUpdates());
    EXPECT_EQ(service->agentStatus()["phase"], "unavailable");
}

// Length alone cannot decide validity. 31 bytes also give 44 characters, ending in "==", and 33
// bytes give 44 characters with no padding. "Number" stores an integer element in place of a
// string, and "Missing" stores no entry at all.
INSTANTIATE_TEST_SUITE_P(
    AppUpdater, KeyEntryTest,
    ::testing::Values(
        KeyEntry{"Valid", validKey, {}, true},
        KeyEntry{"NoPadding", QString(validKey).remove(QLatin1Char('=')), {}, false},
        KeyEntry{"ThirtyOneBytes", QString::fromLatin1(encodeBase64(QByteArray(31, '\xfb'))), {}, false},
        KeyEntry{"ThirtyThreeBytes", QString::fromLatin1(encodeBase64(QByteArray(33, '\xfb'))), {}, false},
        KeyEntry{"TrailingNewline", validKey + QLatin1Char('\n'), {}, false},
        KeyEntry{"LineBreakInside", validKey.left(20) + QLatin1Char('\n') + validKey.mid(20), {}, false},
        KeyEntry{"Space", validKey.left(20) + QLatin1Char(' ') + validKey.mid(20), {}, false},
        KeyEntry{
            "UrlSafeAlphabet",
            QString(validKey).replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_')),
            {},
            false},
        // The last character carries bits beyond the 32 bytes.
        KeyEntry{"NonCanonicalEnding", validKey.chopped(2) + QStringLiteral("9="), {}, false},
        KeyEntry{"Empty", QString(), {}, false},
        KeyEntry{"Number", std::nullopt, QStringLiteral("<integer>42</integer>"), false},
        KeyEntry{"Missing", std::nullopt, {}, false}),
    [](const ::testing::TestParamInfo<KeyEntry>& param) { return std::string(param.param.name); });

TEST(AppUpdaterTest, WithoutAKeyTheAgentStatusIsExactlyUnavailable)
{
    Environment environment;
    environment.keyEntry = QString();
    // automaticChecks is stored as true, so the false readings below show the stored value is
    // never read.
    environment.defaults().setBool(UpdateSettingsKeys::automaticChecks, true);
    const auto service = environment.make();

    // Without a key the status has no can-dismiss or version key, and its message is the
    // not-configured text.
    EXPECT_EQ(service->agentStatus().dump(),
              R"({"can-cancel":false,"can-check":false,"can-install":false,)"
              R"("message":"Update signing is not configured for this build.","phase":"unavailable"})");
    // Nothing is mirrored: the stored setting stays unseen.
    EXPECT_FALSE(service->automaticallyChecksForUpdates());
    EXPECT_FALSE(service->allowsAutomaticUpdates());
    EXPECT_FALSE(service->automaticallyDownloadsUpdates());
    EXPECT_FALSE(service->lastUpdateCheckDate().has_value());

    service->requestUpdateCheck();
    // Without an updater, a check request never brings the application forward.
    EXPECT_EQ(environment.activations(), 0);
}

TEST(AppUpdaterTest, AStartFailureKeepsTheUpdaterAndSaysWhy)
{
    Environment environment;
    // An http feed address fails at start. The updater is still created, but checks stay disabled.
    environment.info.feedUrl = QStringLiteral("http://updates.example.org/feed.json");
    environment.defaults().setBool(UpdateSettingsKeys::automaticChecks, true);
    const auto service = environment.make();

    EXPECT_EQ(service->startupError(),
              QStringLiteral("Updates are unavailable: The update feed address "
                             "\"http://updates.example.org/feed.json\" is not an https address."));
    ASSERT_NE(service->updater(), nullptr);
    EXPECT_NE(service->agentDriver(), nullptr);
    EXPECT_FALSE(service->canCheckForUpdates());
    // The mirrors still show the updater's real settings.
    EXPECT_TRUE(service->automaticallyChecksForUpdates());
    EXPECT_TRUE(service->allowsAutomaticUpdates());

    const nlohmann::json status = service->agentStatus();
    // The status message repeats the startup error word for word.
    EXPECT_EQ(status["message"], service->startupError()->toStdString());
    EXPECT_EQ(status["can-check"], false);

    service->requestUpdateCheck();
    EXPECT_EQ(environment.activations(), 0);
    // The refused request reaches neither the application nor the driver.
    EXPECT_TRUE(environment.driver()->events.isEmpty());
}

TEST(AppUpdaterTest, MirrorsRepublishEveryReportOfTheUpdater)
{
    Environment environment;
    const auto service = environment.make();
    ASSERT_NE(service->updater(), nullptr);
    QSignalSpy checks(service.get(), &AppUpdater::automaticallyChecksForUpdatesChanged);
    QSignalSpy allows(service.get(), &AppUpdater::allowsAutomaticUpdatesChanged);
    QSignalSpy downloads(service.get(), &AppUpdater::automaticallyDownloadsUpdatesChanged);

    // As an agent or the pane writes it: on the updater only.
    service->updater()->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(service->automaticallyChecksForUpdates());
    EXPECT_TRUE(service->allowsAutomaticUpdates());
    service->updater()->setAutomaticallyDownloadsUpdates(true);
    EXPECT_TRUE(service->automaticallyDownloadsUpdates());
    // The same value again is reported, and republished, again.
    service->updater()->setAutomaticallyChecksForUpdates(true);
    // These counts fit if each report of the checks setting republishes all three mirrors and the
    // downloads setting only its own: checks 2, allows 2, downloads 1 + 1 + 1.
    EXPECT_EQ(checks.size(), 2);
    EXPECT_EQ(allows.size(), 2);
    EXPECT_EQ(downloads.size(), 3);

    service->updater()->setAutomaticallyChecksForUpdates(false);
    // Turning checks off reads back allows and downloads as false, even though downloads was set
    // true above.
    EXPECT_FALSE(service->allowsAutomaticUpdates());
    EXPECT_FALSE(service->automaticallyDownloadsUpdates());
}

TEST(AppUpdaterTest, ACheckBringsTheApplicationForwardOnlyWhenItCanStart)
{
    Environment environment;
    const auto service = environment.make();
    QSignalSpy canCheck(service.get(), &AppUpdater::canCheckForUpdatesChanged);
    QSignalSpy lastChecked(service.get(), &AppUpdater::lastUpdateCheckDateChanged);
    ASSERT_TRUE(service->canCheckForUpdates());

    service->requestUpdateCheck();
    // One activation and one "check" event come from the accepted request, and checking is then
    // disabled.
    EXPECT_EQ(environment.activations(), 1);
    EXPECT_EQ(environment.driver()->events, QStringList{QStringLiteral("check")});
    EXPECT_FALSE(service->canCheckForUpdates());
    EXPECT_EQ(service->agentStatus()["can-check"], false);

    // While the check runs a second request does nothing.
    service->requestUpdateCheck();
    EXPECT_EQ(environment.activations(), 1);

    // The real check over the local feed ends with a "not-found" event. By then the last check
    // date is set, and it changed exactly once.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return environment.driver()->events.contains(QStringLiteral("not-found")); }, 30000));
    EXPECT_TRUE(service->lastUpdateCheckDate().has_value());
    EXPECT_EQ(lastChecked.size(), 1);
    // canCheck counts two changes: false when the check started, then true after this
    // acknowledgement.
    environment.driver()->acknowledgement();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->canCheckForUpdates(); }, 30000));
    EXPECT_EQ(canCheck.size(), 2);
    EXPECT_EQ(service->agentStatus()["can-check"], true);
}

} // namespace

// A moment as the windows show it: abbreviated month, no weekday, short time, in
// the locale's own order and words.
#include "DateTimeText.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

double referenceSeconds(const QDateTime& local)
{
    return static_cast<double>(local.toSecsSinceEpoch() - 978307200);
}

struct LocaleCase {
    const char* label;
    const char* name;
    // In local time, whatever the zone the test runs in.
    const char* when;
    const char* expected;
};

class DateTimeTextTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DateTimeTextTest, WritesTheAbbreviatedDateAndShortTimeOfTheLocale)
{
    const double date = referenceSeconds(QDateTime::fromString(QString::fromLatin1(GetParam().when), Qt::ISODate));
    const QLocale locale(QString::fromLatin1(GetParam().name));
    EXPECT_EQ(DateTimeText::abbreviated(date, locale).toStdString(), GetParam().expected);
}

// ICU writes a narrow no-break space before the day period in en_US.
INSTANTIATE_TEST_SUITE_P(
    Locales, DateTimeTextTest,
    ::testing::Values(LocaleCase{"en_US", "en_US", "2026-12-17T03:27:00", "Dec 17, 2026, 3:27\u202FAM"},
                      LocaleCase{"en_US_Midnight", "en_US", "2001-01-01T00:00:00", "Jan 1, 2001, 12:00\u202FAM"},
                      LocaleCase{"en_US_Evening", "en_US", "2023-03-08T20:26:40", "Mar 8, 2023, 8:26\u202FPM"},
                      LocaleCase{"de_DE", "de_DE", "2026-12-17T03:27:00", "17. Dez. 2026, 03:27"},
                      LocaleCase{"de_DE_March", "de_DE", "2023-03-08T20:26:40", "8. März 2023, 20:26"},
                      LocaleCase{"fr_FR", "fr_FR", "2026-12-17T03:27:00", "17 déc. 2026, 03:27"},
                      LocaleCase{"ja_JP", "ja_JP", "2026-12-17T03:27:00", "2026年12月17日 3:27"}),
    [](const ::testing::TestParamInfo<LocaleCase>& row) { return std::string(row.param.label); });

} // namespace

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
    const char* name;
    const char* expected;
};

class DateTimeTextTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DateTimeTextTest, WritesTheAbbreviatedDateAndShortTimeOfTheLocale)
{
    // In local time, whatever the zone the test runs in.
    const double date = referenceSeconds(QDateTime(QDate(2026, 12, 17), QTime(3, 27)));
    const QLocale locale(QString::fromLatin1(GetParam().name));
    EXPECT_EQ(DateTimeText::abbreviated(date, locale).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, DateTimeTextTest,
                         ::testing::Values(LocaleCase{"en_US", "Dec 17, 2026, 3:27 AM"},
                                           LocaleCase{"de_DE", "17. Dez. 2026, 03:27"},
                                           LocaleCase{"fr_FR", "17 déc. 2026, 03:27"},
                                           LocaleCase{"ja_JP", "2026年12月17日 3:27"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& row) { return std::string(row.param.name); });

} // namespace

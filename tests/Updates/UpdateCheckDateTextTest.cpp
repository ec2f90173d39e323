// "Last checked": abbreviated month, no weekday, short time, in the locale's
// own order.
#include "UpdateCheckDateText.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

double referenceSeconds(const QDateTime& local)
{
    return static_cast<double>(local.toSecsSinceEpoch() - 978307200);
}

TEST(UpdateCheckDateTextTest, UsesTheLocalesAbbreviatedDateAndShortTime)
{
    const QDateTime when(QDate(2024, 1, 5), QTime(15, 4));
    const double date = referenceSeconds(when);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString time = english.toString(when.time(), QLocale::ShortFormat);
    EXPECT_EQ(UpdateCheckDateText::format(date, english), QStringLiteral("Jan 5, 2024, ") + time);

    const QLocale german(QLocale::German, QLocale::Germany);
    const QString text = UpdateCheckDateText::format(date, german);
    EXPECT_TRUE(text.startsWith(QStringLiteral("5. Jan"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(", 15:04"))) << text.toStdString();
    EXPECT_FALSE(text.contains(german.dayName(5))) << text.toStdString();
}

} // namespace

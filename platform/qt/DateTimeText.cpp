#include "DateTimeText.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace DateTimeText {

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr double referenceOffset = 978307200.0;

} // namespace

QString abbreviated(double date, const QLocale& locale)
{
    // The locale's own pattern for a date with its month abbreviated and no
    // weekday, and the hour and minutes in its usual clock ("Dec 17, 2026,
    // 3:27 AM", "17. Dez. 2026, 03:27", "2026年12月17日 3:27").
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    std::unique_ptr<icu::DateTimePatternGenerator> patterns(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status))
        return QString();
    const icu::UnicodeString pattern = patterns->getBestPattern(icu::UnicodeString(u"yMMMdjmm"), status);
    icu::SimpleDateFormat formatter(pattern, where, status);
    if (U_FAILURE(status))
        return QString();
    formatter.adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString text;
    formatter.format((date + referenceOffset) * 1000.0, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace DateTimeText

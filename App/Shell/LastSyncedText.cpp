#include "LastSyncedText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr double referenceOffset = 978307200.0;

} // namespace

namespace LastSyncedText {

QString format(double secondsSince2001, const icu::Locale& locale, const icu::TimeZone& zone)
{
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!formatter)
        return QString();
    formatter->setTimeZone(zone);
    icu::UnicodeString text;
    formatter->format((secondsSince2001 + referenceOffset) * 1000.0, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString format(double secondsSince2001)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return format(secondsSince2001, icu::Locale::getDefault(), *zone);
}

} // namespace LastSyncedText

#pragma once

#include <QString>

#include <unicode/locid.h>
#include <unicode/timezone.h>

// The "Last synced" value: a date (seconds since 2001-01-01 UTC) in the medium
// date style and the short time style of a locale, as ICU writes them.
namespace LastSyncedText {

QString format(double secondsSince2001, const icu::Locale& locale, const icu::TimeZone& zone);
// In the user's locale and time zone.
QString format(double secondsSince2001);

} // namespace LastSyncedText

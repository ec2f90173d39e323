#include "ReaderPreferenceKeys.h"

#include "Defaults.h"

namespace ReaderPreferenceKeys {

bool isReaderKey(const QString& key)
{
    return key == points || key == wpm || key == face || key == appearance || key == mode || key == opacity;
}

} // namespace ReaderPreferenceKeys

ReaderPreferenceValues ReaderPreferenceValues::read(const Defaults& defaults)
{
    using namespace Preferences;
    ReaderPreferenceValues values;
    values.points = readerPoints.read(defaults);
    values.wpm = readerWpm.read(defaults);
    values.face = readerFace.read(defaults);
    values.appearance = readerAppearance.read(defaults);
    values.mode = readerMode.read(defaults);
    values.opacity = readerOpacity.read(defaults);
    return values;
}

void ReaderPreferenceValues::reset(Defaults& defaults)
{
    using namespace Preferences;
    readerPoints.reset(defaults);
    readerWpm.reset(defaults);
    readerFace.reset(defaults);
    readerAppearance.reset(defaults);
    readerMode.reset(defaults);
    readerOpacity.reset(defaults);
}

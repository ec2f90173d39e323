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
    namespace keys = ReaderPreferenceKeys;
    ReaderPreferenceValues values;
    values.points = defaults.doubleValue(keys::points).value_or(keys::defaultPoints);
    values.wpm = defaults.doubleValue(keys::wpm).value_or(keys::defaultWpm);
    values.face = defaults.stringValue(keys::face).value_or(keys::defaultFace);
    values.appearance = defaults.stringValue(keys::appearance).value_or(keys::defaultAppearance);
    values.mode = defaults.stringValue(keys::mode).value_or(keys::defaultMode);
    values.opacity = defaults.doubleValue(keys::opacity).value_or(keys::defaultOpacity);
    return values;
}

void ReaderPreferenceValues::reset(Defaults& defaults)
{
    namespace keys = ReaderPreferenceKeys;
    defaults.setDouble(keys::points, keys::defaultPoints);
    defaults.setDouble(keys::wpm, keys::defaultWpm);
    defaults.setString(keys::face, keys::defaultFace);
    defaults.setString(keys::appearance, keys::defaultAppearance);
    defaults.setString(keys::mode, keys::defaultMode);
    defaults.setDouble(keys::opacity, keys::defaultOpacity);
}

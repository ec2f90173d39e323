#include "KeyNotation.h"

namespace KeyNotation {

QString text(const QKeySequence& keys)
{
    return keys.toString(QKeySequence::NativeText);
}

QString text(Qt::KeyboardModifiers modifiers, const QString& key)
{
    // Qt names the modifiers in its own order and words before the key; a
    // stand-in letter gets them, and the key given takes its place.
    QString written = text(QKeySequence(QKeyCombination(modifiers, Qt::Key_A)));
    written.chop(1);
    return written + key;
}

QString name(Qt::KeyboardModifier modifier)
{
    // Without the separator that joins it to the key.
    QString written = text(modifier, QString());
    written.chop(1);
    return written;
}

} // namespace KeyNotation

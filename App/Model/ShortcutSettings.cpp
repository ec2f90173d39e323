#include "ShortcutSettings.h"

#include "Defaults.h"
#include "KeyNotation.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

QString rawValue(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::sidebar:
        return QStringLiteral("sidebar");
    case ShortcutAction::playback:
        return QStringLiteral("playback");
    case ShortcutAction::restart:
        return QStringLiteral("restart");
    case ShortcutAction::closeReader:
        return QStringLiteral("closeReader");
    }
    return {};
}

std::optional<ShortcutAction> shortcutActionFromRawValue(const QString& raw)
{
    for (ShortcutAction action : allShortcutActions) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

QString title(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::sidebar:
        return QStringLiteral("Toggle sidebar");
    case ShortcutAction::playback:
        return QStringLiteral("Play or pause");
    case ShortcutAction::restart:
        return QStringLiteral("Restart reading");
    case ShortcutAction::closeReader:
        return QStringLiteral("Close reader");
    }
    return {};
}

Qt::KeyboardModifiers ShortcutBinding::modifiers() const
{
    Qt::KeyboardModifiers modifiers = Qt::ControlModifier;
    if (shift)
        modifiers |= Qt::ShiftModifier;
    if (option)
        modifiers |= Qt::AltModifier;
    return modifiers;
}

std::optional<QString> ShortcutBinding::display() const
{
    if (key.isEmpty())
        return std::nullopt;
    return KeyNotation::text(modifiers(), key.toUpper());
}

QKeySequence ShortcutBinding::shortcut() const
{
    if (key.isEmpty())
        return {};
    const char16_t first = key.front().unicode();
    int code = 0;
    if (first >= u'a' && first <= u'z')
        code = Qt::Key_A + (first - u'a');
    else if (first >= u'0' && first <= u'9')
        code = Qt::Key_0 + (first - u'0');
    else
        return {};
    return QKeySequence(QKeyCombination(modifiers(), static_cast<Qt::Key>(code)));
}

ShortcutSettings::ShortcutSettings(Defaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , bindings_(defaultBindings())
{
    if (const std::optional<QByteArray> data = Preferences::keyboardBindings.read(defaults_)) {
        if (std::optional<Bindings> stored = decode(*data))
            bindings_ = std::move(*stored);
    }
}

ShortcutSettings::~ShortcutSettings() = default;

ShortcutSettings::Bindings ShortcutSettings::defaultBindings()
{
    return Bindings{{rawValue(ShortcutAction::sidebar), ShortcutBinding{QStringLiteral("b"), false, false}}};
}

QByteArray ShortcutSettings::encode(const Bindings& bindings)
{
    QJsonObject object;
    for (auto entry = bindings.begin(); entry != bindings.end(); ++entry) {
        object.insert(entry.key(), QJsonObject{{QLatin1String("key"), entry->key},
                                               {QLatin1String("shift"), entry->shift},
                                               {QLatin1String("option"), entry->option}});
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool ShortcutSettings::isReserved(const QString& key)
{
    static const QStringList reserved{
        QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("x"), QStringLiteral("z"),
        QStringLiteral("q"), QStringLiteral("w"), QStringLiteral("h"), QStringLiteral("m"), QStringLiteral("n"),
        QStringLiteral("f"), QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("p")};
    return reserved.contains(key);
}

std::optional<ShortcutSettings::Bindings> ShortcutSettings::decode(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    Bindings bindings;
    const QJsonObject object = document.object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (!member.value().isObject())
            return std::nullopt;
        const QJsonObject fields = member.value().toObject();
        const QJsonValue key = fields.value(QLatin1String("key"));
        const QJsonValue shift = fields.value(QLatin1String("shift"));
        const QJsonValue option = fields.value(QLatin1String("option"));
        if (!key.isString() || !shift.isBool() || !option.isBool())
            return std::nullopt;
        bindings.insert(member.key(), ShortcutBinding{key.toString(), shift.toBool(), option.toBool()});
    }
    return bindings;
}

void ShortcutSettings::setBindings(const Bindings& bindings)
{
    if (bindings == bindings_)
        return;
    bindings_ = bindings;
    emit bindingsChanged();
}

void ShortcutSettings::setError(const std::optional<QString>& error)
{
    if (error == error_)
        return;
    error_ = error;
    emit errorChanged();
}

ShortcutBinding ShortcutSettings::binding(ShortcutAction action) const
{
    return bindings_.value(rawValue(action));
}

void ShortcutSettings::set(const ShortcutBinding& binding, ShortcutAction action)
{
    // An unassigned binding is always accepted, whatever its flags.
    if (!binding.key.isEmpty()) {
        if (!binding.option && isReserved(binding.key)) {
            setError(reservedSentence);
            return;
        }
        for (ShortcutAction other : allShortcutActions) {
            if (other == action)
                continue;
            const ShortcutBinding taken = this->binding(other);
            if (taken.key == binding.key && taken.shift == binding.shift && taken.option == binding.option) {
                setError(duplicateSentence);
                return;
            }
        }
    }
    setError(std::nullopt);
    bindings_.insert(rawValue(action), binding);
    emit bindingsChanged();
    save();
}

void ShortcutSettings::restoreDefaults()
{
    setBindings(defaultBindings());
    setError(std::nullopt);
    save();
}

void ShortcutSettings::save()
{
    Preferences::keyboardBindings.write(defaults_, encode(bindings_));
}

QString ShortcutSettings::help(const QString& text, ShortcutAction action, const std::optional<QString>& fallback) const
{
    QStringList alternatives;
    if (const std::optional<QString> display = binding(action).display())
        alternatives << *display;
    if (fallback)
        alternatives << *fallback;
    if (alternatives.isEmpty())
        return text;
    return text + QStringLiteral(" (") + alternatives.join(QStringLiteral(" or ")) + QLatin1Char(')');
}

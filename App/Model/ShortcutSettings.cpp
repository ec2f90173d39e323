#include "ShortcutSettings.h"

#include "Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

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

std::optional<QString> ShortcutBinding::display() const
{
    if (key.isEmpty())
        return std::nullopt;
    QString text;
    if (option)
        text += QChar(0x2325); // ⌥
    if (shift)
        text += QChar(0x21E7); // ⇧
    text += QChar(0x2318);     // ⌘
    text += key.toUpper();
    return text;
}

ShortcutSettings::ShortcutSettings(Defaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , bindings_(defaultBindings())
{
    if (const std::optional<QByteArray> data = defaults_.dataValue(storageKey)) {
        if (std::optional<Bindings> stored = decode(*data))
            bindings_ = std::move(*stored);
    }
}

ShortcutSettings::~ShortcutSettings() = default;

ShortcutSettings::Bindings ShortcutSettings::defaultBindings()
{
    return Bindings{{rawValue(ShortcutAction::sidebar), ShortcutBinding{QStringLiteral("b"), false, false}}};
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

ShortcutBinding ShortcutSettings::binding(ShortcutAction action) const
{
    return bindings_.value(rawValue(action));
}

QString ShortcutSettings::help(const QString& text, ShortcutAction action,
                               const std::optional<QString>& fallback) const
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

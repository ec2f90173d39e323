#include "AccessibilitySettings.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeAccessibilityGroup = QStringLiteral("org.gnome.desktop.a11y.interface");

// A session bus exists only where its address is given or its standard socket is
// there; without one, asking would at best fail and at worst try to launch a bus.
bool sessionBusExpected()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

std::optional<bool> flag(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return std::nullopt;
}

// The portal's appearance keys are enumerations: 1 means the accessible choice,
// and for "color-scheme" the dark one.
std::optional<bool> preference(const QVariant& value)
{
    bool ok = false;
    const uint choice = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return choice == 1;
}

} // namespace

AccessibilitySettings& AccessibilitySettings::shared()
{
    // Never destroyed: views may still ask while the application object is torn down.
    static AccessibilitySettings* const instance = [] {
        auto* settings = new AccessibilitySettings;
        if (QCoreApplication::instance() && sessionBusExpected())
            settings->watchDesktop(QDBusConnection::sessionBus());
        return settings;
    }();
    return *instance;
}

std::unique_ptr<AccessibilitySettings> AccessibilitySettings::followingBus(const QDBusConnection& bus)
{
    std::unique_ptr<AccessibilitySettings> settings(new AccessibilitySettings);
    settings->watchDesktop(bus);
    return settings;
}

AccessibilitySettings::AccessibilitySettings(QObject* parent)
    : QObject(parent)
{
}

void AccessibilitySettings::setReduceMotion(bool on)
{
    reduceMotionHeld_ = true;
    assignReduceMotion(on);
}

void AccessibilitySettings::setReduceTransparency(bool on)
{
    if (reduceTransparency_ == on)
        return;
    reduceTransparency_ = on;
    emit reduceTransparencyChanged(on);
}

void AccessibilitySettings::setIncreaseContrast(bool on)
{
    increaseContrastHeld_ = true;
    assignIncreaseContrast(on);
}

void AccessibilitySettings::setDarkAppearance(std::optional<bool> dark)
{
    darkAppearanceHeld_ = true;
    assignDarkAppearance(dark);
}

void AccessibilitySettings::assignReduceMotion(bool on)
{
    if (reduceMotion_ == on)
        return;
    reduceMotion_ = on;
    emit reduceMotionChanged(on);
}

void AccessibilitySettings::assignIncreaseContrast(bool on)
{
    if (increaseContrast_ == on)
        return;
    increaseContrast_ = on;
    emit increaseContrastChanged(on);
}

void AccessibilitySettings::assignDarkAppearance(std::optional<bool> dark)
{
    if (darkAppearance_ == dark)
        return;
    darkAppearance_ = dark;
    emit darkAppearanceChanged();
}

// Asks the desktop's settings portal once, without waiting for the answer, and
// follows its changes. Start-up never blocks on the bus.
void AccessibilitySettings::watchDesktop(const QDBusConnection& connection)
{
    QDBusConnection bus = connection;
    if (!bus.isConnected())
        return;

    // The slot is found by its signature's type names, which only registered
    // types resolve.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(desktopSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage readAll = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                          QStringLiteral("ReadAll"));
    readAll << QStringList{appearanceGroup, gnomeInterfaceGroup, gnomeAccessibilityGroup};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(readAll), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const QVariant first = reply.arguments().constFirst();
        if (!first.canConvert<QDBusArgument>())
            return;
        const auto groups = first.value<QDBusArgument>();
        if (groups.currentType() != QDBusArgument::MapType)
            return;
        groups.beginMap();
        while (!groups.atEnd()) {
            QString group;
            QVariantMap values;
            groups.beginMapEntry();
            groups >> group >> values;
            groups.endMapEntry();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                applyDesktopSetting(group, it.key(), it.value());
        }
        groups.endMap();
        applyDesktop();
    });
}

void AccessibilitySettings::desktopSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    applyDesktopSetting(group, key, value.variant());
    applyDesktop();
}

void AccessibilitySettings::applyDesktopSetting(const QString& group, const QString& key, const QVariant& value)
{
    if (group == appearanceGroup && key == QLatin1String("color-scheme"))
        desktop_.portalDark = preference(value);
    else if (group == appearanceGroup && key == QLatin1String("contrast"))
        desktop_.portalHighContrast = preference(value);
    else if (group == appearanceGroup && key == QLatin1String("reduced-motion"))
        desktop_.portalReducedMotion = preference(value);
    else if (group == gnomeInterfaceGroup && key == QLatin1String("enable-animations"))
        desktop_.gnomeAnimations = flag(value);
    else if (group == gnomeAccessibilityGroup && key == QLatin1String("high-contrast"))
        desktop_.gnomeHighContrast = flag(value);
}

void AccessibilitySettings::applyDesktop()
{
    if (!reduceMotionHeld_)
        assignReduceMotion(desktop_.portalReducedMotion.value_or(false) || !desktop_.gnomeAnimations.value_or(true));
    if (!increaseContrastHeld_)
        assignIncreaseContrast(desktop_.portalHighContrast.value_or(false)
                               || desktop_.gnomeHighContrast.value_or(false));
    if (!darkAppearanceHeld_)
        assignDarkAppearance(desktop_.portalDark);
}

/*
 * Maps a stored opacity percent to the window's alpha, and through an application-wide event
 * filter turns a plain Escape aimed at the reader window, or at its companion popup while that
 * popup is active, into the configured escape action. The filter is installed at construction and
 * removed on destruction. setPercent reapplies the alpha at once.
 */
#include "ReaderWindowOpacity.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

ReaderWindowOpacity::ReaderWindowOpacity(QWidget* window)
    : QObject(window)
    , window_(window)
{
    startMonitoring();
    apply();
}

ReaderWindowOpacity::~ReaderWindowOpacity()
{
    stopMonitoring();
}

double ReaderWindowOpacity::alpha(double percent)
{
    if (!std::isfinite(percent))
        return 1.0;
    // Values from 40 up are capped at 100 and scaled: 70 gives 0.7 and 150 gives 1.0. Anything
    // below 40, negatives included, gives 0.4.
    if (percent >= 40.0)
        return std::min(percent, 100.0) / 100.0;
    return 0.4;
}

bool ReaderWindowOpacity::isPlainEscape(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Escape)
        return false;
    // Masking with only these four means flags such as the keypad modifier never stop a press from
    // counting as plain.
    constexpr Qt::KeyboardModifiers chords = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier
                                             | Qt::MetaModifier;
    return (event.modifiers() & chords) == Qt::NoModifier;
}

void ReaderWindowOpacity::setPercent(double percent)
{
    percent_ = percent;
    apply();
}

void ReaderWindowOpacity::setEscape(std::function<void()> escape)
{
    // An empty function becomes a no-op, so eventFilter can always call escape_ without a check.
    escape_ = escape ? std::move(escape) : [] {};
}

void ReaderWindowOpacity::setCompanionPopup(QWidget* popup)
{
    popup_ = popup;
}

void ReaderWindowOpacity::startMonitoring()
{
    if (monitoring_)
        return;
    // Without an application instance nothing is installed and monitoring_ stays false, so a later
    // startMonitoring can try again.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        monitoring_ = true;
    }
}

void ReaderWindowOpacity::stopMonitoring()
{
    if (!monitoring_)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    monitoring_ = false;
}

void ReaderWindowOpacity::apply()
{
    if (window_)
        window_->setWindowOpacity(alpha(percent_));
}

bool ReaderWindowOpacity::aimedAtWindow(QObject* receiver) const
{
    if (!window_)
        return false;
    // Key events reach the native window first and then the focus widget; only the
    // widget delivery counts, so each press is seen once.
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget)
        return false;
    QWidget* target = widget->window();
    // The popup counts only while it is the active popup, so a hidden or inactive popover does not
    // trigger the escape.
    if (popup_ && target == popup_ && QApplication::activePopupWidget() == popup_)
        return true;
    return target == window_ && QApplication::activeWindow() == window_;
}

bool ReaderWindowOpacity::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!isPlainEscape(*key) || !aimedAtWindow(watched))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the press so no shortcut elsewhere takes it; the key press follows.
        event->accept();
        return true;
    }
    // Copy first: the action may close the window and destroy this object.
    const std::function<void()> escape = escape_;
    escape();
    return true;
}

#include "MakerBackground.h"

#include "AccessibilityHidden.h"
#include "AccessibilitySettings.h"
#include "MakerDrift.h"
#include "MakerPalette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// What assistive technology sees of a background: nothing to read or reach.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::NoRole)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State hidden;
        hidden.invisible = true;
        return hidden;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* hiddenBackground(const QString&, QObject* object)
{
    if (auto* background = qobject_cast<MakerBackground*>(object))
        return new HiddenAccessible(background);
    return nullptr;
}

} // namespace

MakerBackground::MakerBackground(bool sidebar, Motif motif, bool motion, QWidget* parent, const MonotonicClock& clock)
    : QWidget(parent)
    , backdrop_(sidebar, motif)
    , motion_(motion)
    , clock_(clock)
{
    static const bool hiddenFromAccessibility = [] {
        QAccessible::installFactory(hiddenBackground);
        return true;
    }();
    Q_UNUSED(hiddenFromAccessibility);

    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The base colour covers every pixel, so nothing beneath needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);

    AccessibilitySettings& settings = AccessibilitySettings::shared();
    connect(&settings, &AccessibilitySettings::reduceTransparencyChanged, this, &MakerBackground::accessibilityChanged);
    connect(&settings, &AccessibilitySettings::increaseContrastChanged, this, &MakerBackground::accessibilityChanged);
    connect(&settings, &AccessibilitySettings::darkAppearanceChanged, this, qOverload<>(&QWidget::update));

    fillParent();
    accessibilityChanged();
}

MakerBackground::~MakerBackground() = default;

bool MakerBackground::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentAboutToChange:
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        break;
    case QEvent::ParentChange:
        fillParent();
        break;
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
        update();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool MakerBackground::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void MakerBackground::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const bool dark = Appearance::isDark(this);
    backdrop_.paint(painter, size(), dark, event->rect());
    if (drift_ && drift_->petalBounds().intersects(event->rect()))
        drift_->paint(painter, dark);
}

void MakerBackground::fillParent()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    host->installEventFilter(this);
    setGeometry(host->rect());
    lower();
    AccessibilityHidden::hide(this);
}

void MakerBackground::accessibilityChanged()
{
    const bool wantsDrift = !sidebar() && motion_ && MakerBackdrop::motifShown();
    if (wantsDrift && !drift_) {
        drift_ = new MakerDrift(this, clock_);
    } else if (!wantsDrift && drift_) {
        delete drift_;
        drift_ = nullptr;
    }
    update();
}

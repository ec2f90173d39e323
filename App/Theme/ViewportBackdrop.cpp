#include "ViewportBackdrop.h"

#include "AccessibilitySettings.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

ViewportBackdrop* ViewportBackdrop::install(QAbstractScrollArea* area, const MakerBackdrop& backdrop)
{
    QWidget* viewport = area->viewport();
    auto* installed = new ViewportBackdrop(viewport, backdrop);
    // A viewport that does not claim to be opaque is repainted when it scrolls
    // rather than blitted; the scroll bars' repaint covers a view that scrolls
    // some other way.
    viewport->setAutoFillBackground(false);
    viewport->setAttribute(Qt::WA_OpaquePaintEvent, false);
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, viewport, qOverload<>(&QWidget::update));
    return installed;
}

ViewportBackdrop::ViewportBackdrop(QWidget* viewport, const MakerBackdrop& backdrop)
    : QObject(viewport)
    , viewport_(viewport)
    , backdrop_(backdrop)
{
    viewport_->installEventFilter(this);
    AccessibilitySettings& settings = AccessibilitySettings::shared();
    for (auto signal :
         {&AccessibilitySettings::reduceTransparencyChanged, &AccessibilitySettings::increaseContrastChanged})
        connect(&settings, signal, viewport_, qOverload<>(&QWidget::update));
    connect(&settings, &AccessibilitySettings::darkAppearanceChanged, viewport_, qOverload<>(&QWidget::update));
}

bool ViewportBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport_ && event->type() == QEvent::Paint) {
        // Painted and finished before the view opens its own painter.
        QPainter painter(viewport_);
        backdrop_.paint(painter, viewport_, static_cast<QPaintEvent*>(event)->rect());
    }
    return QObject::eventFilter(watched, event);
}

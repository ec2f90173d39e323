/*
 * Drives the drifting petal: a DriftClock fed Reduce Motion, application and window activity and
 * visibility; a precise timer calling advance; and the frame on screen. Each input change sets the
 * clock and then calls movingMayHaveChanged, which starts the timer with an immediate advance or
 * stops it and drops the petal. advance and showFrame take the frame from the view size and clock
 * seconds and repaint only the old and new petal bounds; paint draws whatever frame_ holds, so the
 * view's own paint must call it.
 */
#include "MakerDrift.h"

#include "AccessibilitySettings.h"
#include "MakerPalette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>

namespace Geometry = MakerBackgroundGeometry;

MakerDrift::MakerDrift(QWidget* view, const MonotonicClock& clock)
    : QObject(view)
    , view_(view)
    , clock_(clock)
{
    // 67 ms keeps redraws to about 15 a second (1000 / 67 ≈ 14.9).
    timer_.setInterval(interval);
    // A coarse timer may fire up to 5 % early, which would exceed 15 redraws a second.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &MakerDrift::advance);

    AccessibilitySettings& settings = AccessibilitySettings::shared();
    connect(&settings, &AccessibilitySettings::reduceMotionChanged, this, &MakerDrift::reduceMotionChanged);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &MakerDrift::applicationStateChanged);
    view_->installEventFilter(this);

    // Seeds every clock input from the present state, since the connected signals report only
    // later changes.
    clock_.setReduceMotion(settings.reduceMotion());
    clock_.setApplicationActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    clock_.setWindowActive(view_->isActiveWindow());
    clock_.setVisible(view_->isVisible());
    // Starts the timer right away if every input already allows motion.
    movingMayHaveChanged();
}

QRect MakerDrift::petalBounds() const
{
    // A zero-alpha frame, as at a crossing's first instant, counts as no petal, so repaints and
    // painting agree on what is drawn.
    if (!frame_ || frame_->alpha <= 0.0)
        return {};
    return Geometry::petalBounds(*frame_);
}

void MakerDrift::paint(QPainter& painter, bool dark) const
{
    if (!frame_ || frame_->alpha <= 0.0)
        return;
    // The blossom colour keeps its hue but takes the frame's alpha, at most petalOpacity.
    QColor blossom = MakerPalette::blossom.resolved(dark);
    blossom.setAlphaF(static_cast<float>(frame_->alpha));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Combined with the painter's existing transform, not replacing it; save and restore keep the
    // change to the petal.
    painter.setTransform(Geometry::petalTransform(*frame_), true);
    painter.fillPath(Geometry::petalPath(), blossom);
    painter.restore();
}

void MakerDrift::advance()
{
    // Ignores a tick already queued after motion stopped, and manual calls while paused.
    if (!clock_.moving())
        return;
    showFrame(Geometry::petalFrame(QSizeF(view_->size()), clock_.seconds()));
}

bool MakerDrift::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            // A minimised window hides its children without clearing isVisible().
            clock_.setVisible(event->type() == QEvent::Show);
            clock_.setWindowActive(view_->isActiveWindow());
            movingMayHaveChanged();
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ActivationChange:
        // Reparenting can put the view in another window, whose activation then counts.
        case QEvent::ParentChange:
            clock_.setWindowActive(view_->isActiveWindow());
            movingMayHaveChanged();
            break;
        case QEvent::Resize:
            // The petal's place follows the view's size; the view repaints whole.
            if (clock_.moving())
                frame_ = Geometry::petalFrame(QSizeF(view_->size()), clock_.seconds());
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MakerDrift::applicationStateChanged(Qt::ApplicationState state)
{
    clock_.setApplicationActive(state == Qt::ApplicationActive);
    movingMayHaveChanged();
}

void MakerDrift::reduceMotionChanged(bool reduce)
{
    clock_.setReduceMotion(reduce);
    movingMayHaveChanged();
}

void MakerDrift::movingMayHaveChanged()
{
    if (clock_.moving()) {
        // Only a stopped timer is started, so repeated input changes don't reset its phase; the
        // advance shows the petal without waiting one interval.
        if (!timer_.isActive()) {
            timer_.start();
            advance();
        }
    } else {
        timer_.stop();
        // Clearing the frame repaints the old petal's pixels, so pausing makes it vanish.
        showFrame(std::nullopt);
    }
}

void MakerDrift::showFrame(const std::optional<Geometry::PetalFrame>& frame)
{
    // Bounds are taken before and after the swap so both the vacated and the newly covered pixels
    // repaint; with no petal either side, nothing repaints.
    const QRect before = petalBounds();
    frame_ = frame;
    const QRect after = petalBounds();
    QRegion dirty;
    if (!before.isEmpty())
        dirty += before;
    if (!after.isEmpty())
        dirty += after;
    if (!dirty.isEmpty())
        view_->update(dirty);
}

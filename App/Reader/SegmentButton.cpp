#include "SegmentButton.h"

#include "ThemedPalette.h"

#include "MakerPalette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

namespace {

class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(SegmentButton* segment)
        : QAccessibleWidget(segment, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return segment()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = segment()->isChecked();
        state.pressed = segment()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << toggleAction();
        return names << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        // Through click(), as a press does: what the picker stores follows clicks.
        if (name == toggleAction()) {
            if (widget()->isEnabled())
                segment()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    SegmentButton* segment() const { return static_cast<SegmentButton*>(widget()); }
};

QAccessibleInterface* segmentAccessibleFactory(const QString&, QObject* object)
{
    if (auto* segment = qobject_cast<SegmentButton*>(object))
        return new SegmentAccessible(segment);
    return nullptr;
}

} // namespace

SegmentButton::SegmentButton(const QString& text, Position position, QWidget* parent)
    : QAbstractButton(parent)
    , position_(position)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(segmentAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SegmentButton::Position SegmentButton::positionOf(qsizetype index, qsizetype count)
{
    if (count == 1)
        return Position::only;
    if (index == 0)
        return Position::first;
    return index == count - 1 ? Position::last : Position::middle;
}

QSize SegmentButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 20, 24};
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(ThemedPalette::disabledOpacity);
    constexpr qreal radius = 6;
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(area, radius, radius);
    // Square off the inner edges so neighbouring segments join.
    if (position_ == Position::middle || position_ == Position::last)
        shape.addRect(QRectF(area.left(), area.top(), radius, area.height()));
    if (position_ == Position::middle || position_ == Position::first)
        shape.addRect(QRectF(area.right() - radius, area.top(), radius, area.height()));
    shape = shape.simplified();

    QColor fill = isChecked() ? MakerPalette::action.resolved(this) : MakerPalette::raised.resolved(this);
    if (isDown())
        fill = fill.darker(112);
    else if (underMouse() && !isChecked())
        fill = fill.lighter(104);
    painter.fillPath(shape, fill);
    QColor stroke = MakerPalette::rule.resolved(this);
    if (hasFocus())
        stroke = MakerPalette::accent.resolved(this);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);

    painter.setPen(isChecked() ? MakerPalette::actionInk.resolved(this) : MakerPalette::ink.resolved(this));
    QFont label = font();
    label.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    painter.setFont(label);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

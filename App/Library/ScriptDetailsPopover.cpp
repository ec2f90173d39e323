#include "ScriptDetailsPopover.h"

#include "DateTimeText.h"
#include "MakerPalette.h"
#include "ThemedLabel.h"

#include <QGridLayout>
#include <QPainter>
#include <QScreen>

#include <cmath>

ScriptDetailsPopover::ScriptDetailsPopover(QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("script-details-popover"));
    setAttribute(Qt::WA_WindowPropagation);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(12);
    auto row = [&](int at, const QString& label, const QString& name) {
        auto* key = new ThemedLabel(label, MakerPalette::muted, this);
        key->setFontSize(12);
        auto* value = new ThemedLabel(QString(), MakerPalette::ink, this);
        value->setFontSize(12);
        value->setObjectName(name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(key, at, 0, Qt::AlignLeft);
        grid->addWidget(value, at, 1, Qt::AlignLeft);
        return value;
    };
    created_ = row(0, QStringLiteral("Created"), QStringLiteral("details-created"));
    modified_ = row(1, QStringLiteral("Last edited"), QStringLiteral("details-modified"));
    words_ = row(2, QStringLiteral("Words"), QStringLiteral("details-words"));
    readingTime_ = row(3, QStringLiteral("Reading time"), QStringLiteral("details-reading-time"));
}

QString ScriptDetailsPopover::dateText(double date)
{
    return std::isfinite(date) ? DateTimeText::abbreviated(date) : QString();
}

void ScriptDetailsPopover::setValues(const Values& values)
{
    created_->setText(values.created);
    modified_->setText(values.modified);
    words_->setText(values.words);
    readingTime_->setText(values.readingTime);
    adjustSize();
}

void ScriptDetailsPopover::openBelow(QWidget* anchor)
{
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height() + 6));
    if (const QScreen* screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        if (at.y() + height() > room.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 6);
    }
    move(at);
    show();
}

void ScriptDetailsPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

void ScriptDetailsPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(MakerPalette::rule.resolved(this), 1));
    painter.setBrush(MakerPalette::raised.resolved(this));
    painter.drawRoundedRect(bounds, 10, 10);
}

#include "StoreFailureView.h"

#include "MakerPalette.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// An external drive with an exclamation badge, drawn in the secondary text colour.
class DriveWarningGlyph : public QWidget {
public:
    explicit DriveWarningGlyph(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("store-failure-symbol"));
        setProperty("symbol", StoreFailureView::symbol);
        setFixedSize(84, 64);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = MakerPalette::muted.resolved(this);
        const QColor background = MakerPalette::canvas.resolved(this);

        // The drive: a flat case with a seam near its base and a status light.
        const QRectF body(4, 20, 66, 36);
        QPen outline(ink, 3.5);
        outline.setJoinStyle(Qt::RoundJoin);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body, 9, 9);
        painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(body.left() + 2, body.bottom() - 12), QPointF(body.right() - 2, body.bottom() - 12));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(body.right() - 13, body.bottom() - 6), 2.6, 2.6);

        // The badge at the top right, set apart from the drive by a ring of background.
        const QPointF centre(body.right() - 2, body.top() - 2);
        const qreal radius = 15;
        painter.setBrush(background);
        painter.drawEllipse(centre, radius + 4, radius + 4);
        painter.setBrush(ink);
        painter.drawEllipse(centre, radius, radius);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(centre.x() - 2, centre.y() - 9.5, 4, 12), 2, 2);
        painter.drawEllipse(QPointF(centre.x(), centre.y() + 7), 2.3, 2.3);
    }
};

} // namespace

StoreFailureView::StoreFailureView(const QString& failure, QWidget* parent)
    : QWidget(parent)
    , failure_(failure)
{
    setObjectName(QStringLiteral("store-failure"));
    setMinimumSize(600, 400);

    auto* glyph = new DriveWarningGlyph(this);

    heading_ = new QLabel(heading, this);
    heading_->setObjectName(QStringLiteral("store-failure-label"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setAlignment(Qt::AlignHCenter);
    QFont headingFont = heading_->font();
    headingFont.setPixelSize(22);
    headingFont.setBold(true);
    heading_->setFont(headingFont);

    // Plain text: the failure comes from the file system and the store, never markup.
    description_ = new QLabel(failure_ + QLatin1Char('\n') + reassurance, this);
    description_->setObjectName(QStringLiteral("store-failure-description"));
    description_->setTextFormat(Qt::PlainText);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setWordWrap(true);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont descriptionFont = description_->font();
    descriptionFont.setPixelSize(13);
    description_->setFont(descriptionFont);

    // A centred column of readable width; the labels fill it so that wrapped
    // text gets the height it needs.
    auto* column = new QWidget(this);
    column->setMaximumWidth(520);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(glyph, 0, Qt::AlignHCenter);
    columnLayout->addSpacing(18);
    columnLayout->addWidget(heading_);
    columnLayout->addSpacing(8);
    columnLayout->addWidget(description_);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    applyColours();
}

void StoreFailureView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void StoreFailureView::applyColours()
{
    QPalette headingPalette = heading_->palette();
    headingPalette.setColor(QPalette::WindowText, MakerPalette::ink.resolved(this));
    heading_->setPalette(headingPalette);
    QPalette descriptionPalette = description_->palette();
    descriptionPalette.setColor(QPalette::WindowText, MakerPalette::muted.resolved(this));
    descriptionPalette.setColor(QPalette::Text, MakerPalette::muted.resolved(this));
    description_->setPalette(descriptionPalette);
}

#include "StoreFailureView.h"

#include "DriveWarningGlyph.h"
#include "MakerPalette.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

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

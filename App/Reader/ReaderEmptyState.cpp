#include "ReaderEmptyState.h"

#include "DocumentGlyph.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ReaderEmptyState::ReaderEmptyState(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reader-empty-state"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(0);
    column->addStretch(1);

    glyph_ = new DocumentGlyph(this);
    glyph_->setObjectName(QStringLiteral("reader-empty-symbol"));
    column->addWidget(glyph_, 0, Qt::AlignHCenter);
    glyphGap_ = new QWidget(this);
    glyphGap_->setFixedHeight(10);
    column->addWidget(glyphGap_);

    heading_ = new QLabel(tr("Choose a script"), this);
    heading_->setObjectName(QStringLiteral("reader-empty-title"));
    QFont headingFont = QApplication::font();
    headingFont.setPixelSize(17);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    heading_->setAlignment(Qt::AlignCenter);
    column->addWidget(heading_);

    description_ = new QLabel(tr("Open a script from your library to start reading."), this);
    description_->setObjectName(QStringLiteral("reader-empty-description"));
    QFont descriptionFont = QApplication::font();
    descriptionFont.setPixelSize(13);
    description_->setFont(descriptionFont);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setContentsMargins(0, 4, 0, 0);
    column->addWidget(description_);

    auto* buttonGap = new QWidget(this);
    buttonGap->setFixedHeight(12);
    column->addWidget(buttonGap);

    open_ = new QPushButton(tr("Open library"), this);
    open_->setObjectName(QStringLiteral("reader-open-library"));
    open_->setCursor(Qt::PointingHandCursor);
    column->addWidget(open_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void ReaderEmptyState::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max(1, this->width() - margins.left() - margins.right());
    const int essential = margins.top() + margins.bottom() + heading_->sizeHint().height() + 12
                          + open_->sizeHint().height();
    const int description = description_->heightForWidth(width);
    const int glyph = glyph_->height() + glyphGap_->height();
    const bool showDescription = height() >= essential + description;
    const bool showGlyph = showDescription && height() >= essential + description + glyph;
    description_->setVisible(showDescription);
    glyph_->setVisible(showGlyph);
    glyphGap_->setVisible(showGlyph);
}

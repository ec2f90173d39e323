/*
 * A centred placeholder of a symbol, a bold title and a muted description stacked in one column;
 * setContent() fills all three and mirrors title and description into the widget's own accessible
 * name and description, and action widgets can be added beneath.
 */
#include "ContentUnavailableView.h"

#include "MakerPalette.h"
#include "SymbolView.h"
#include "ThemedLabel.h"

#include <QVBoxLayout>

ContentUnavailableView::ContentUnavailableView(QWidget* parent)
    : QWidget(parent)
{
    symbol_ = new SymbolView(QString(), 40, MakerPalette::muted, this);
    symbol_->setObjectName(QStringLiteral("unavailable-symbol"));

    title_ = new ThemedLabel(QString(), MakerPalette::ink, this);
    title_->setObjectName(QStringLiteral("unavailable-title"));
    title_->setFontSize(18, QFont::Bold);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);

    description_ = new ThemedLabel(QString(), MakerPalette::muted, this);
    description_->setObjectName(QStringLiteral("unavailable-description"));
    description_->setFontSize(13);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setWordWrap(true);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 20, 20, 20);
    layout_->setSpacing(0);
    layout_->addWidget(symbol_, 0, Qt::AlignHCenter);
    layout_->addSpacing(14);
    layout_->addWidget(title_);
    layout_->addSpacing(6);
    layout_->addWidget(description_);
}

void ContentUnavailableView::setContent(const QString& title, const QString& symbol, const QString& description)
{
    // Each label is set only when its text differs; the symbol is passed on at every call.
    if (title_->text() != title)
        title_->setText(title);
    if (description_->text() != description)
        description_->setText(description);
    symbol_->setSymbol(symbol);
    setAccessibleName(title);
    setAccessibleDescription(description);
}

QString ContentUnavailableView::title() const
{
    return title_->text();
}

QString ContentUnavailableView::description() const
{
    return description_->text();
}

QString ContentUnavailableView::symbol() const
{
    return symbol_->symbol();
}

// Each call appends 16 pixels of space and a centred widget below whatever was added before, so
// several actions stack in call order.
void ContentUnavailableView::addActionWidget(QWidget* action)
{
    layout_->addSpacing(16);
    layout_->addWidget(action, 0, Qt::AlignHCenter);
}

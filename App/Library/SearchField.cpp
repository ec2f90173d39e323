#include "SearchField.h"

#include "MakerPalette.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

constexpr int glyphSide = 16;
// Space before the magnifier, and between it and the text.
constexpr int glyphInset = 6;
constexpr int glyphGap = 2;

} // namespace

SearchField::SearchField(QWidget* parent)
    : QLineEdit(parent)
    , magnifier_(SymbolIcon::make(QStringLiteral("magnifyingglass"), MakerPalette::muted))
{
    // The line edit makes its clear button as a child of its own; it is the
    // one button that enabling it adds.
    const QList<QAbstractButton*> before = findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    setClearButtonEnabled(true);
    const QList<QAbstractButton*> after = findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QAbstractButton* button : after) {
        if (!before.contains(button))
            clear_ = button;
    }
    if (clear_ != nullptr)
        clear_->setAccessibleName(QStringLiteral("Clear search"));
    placeTextMargins();
}

void SearchField::placeTextMargins()
{
    const int room = glyphInset + glyphSide + glyphGap;
    setTextMargins(isRightToLeft() ? QMargins(0, 0, room, 0) : QMargins(room, 0, 0, 0));
}

QRect SearchField::magnifierRect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QRect leading(contents.left() + glyphInset, contents.center().y() - glyphSide / 2 + 1, glyphSide, glyphSide);
    return QStyle::visualRect(layoutDirection(), contents, leading);
}

void SearchField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    magnifier_.paint(&painter, magnifierRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

void SearchField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        placeTextMargins();
}

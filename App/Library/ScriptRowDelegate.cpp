#include "ScriptRowDelegate.h"

#include "MakerPalette.h"
#include "ScriptListModel.h"
#include "SymbolGlyph.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {

// The row's rounded background sits inside the list by this much.
constexpr int insetX = 8;
constexpr int insetY = 1;
constexpr int paddingX = 10;
constexpr int paddingY = 6;
constexpr int lineGap = 3;
constexpr int pinGap = 5;
constexpr double cornerRadius = 6;

QFont sized(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

ScriptRowDelegate::ScriptRowDelegate(ScriptListModel& rows, QObject* parent)
    : QStyledItemDelegate(parent)
    , rows_(rows)
{
}

QFont ScriptRowDelegate::titleFont()
{
    return sized(13, QFont::Medium);
}

QFont ScriptRowDelegate::dateFont()
{
    return sized(10);
}

QFont ScriptRowDelegate::previewFont()
{
    return sized(11);
}

int ScriptRowDelegate::rowHeight()
{
    const int lines = QFontMetrics(titleFont()).height() + QFontMetrics(dateFont()).height()
                      + QFontMetrics(previewFont()).height();
    return insetY * 2 + paddingY * 2 + lines + lineGap * 2;
}

QSize ScriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight()};
}

void ScriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Script* script = rows_.scriptAt(index.row());
    if (script == nullptr)
        return;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    paintContent(*painter, option.rect, rows_.content(script), selected, focused, option.widget);
}

void ScriptRowDelegate::paintContent(QPainter& painter, const QRect& rect, const ScriptRowContent& content,
                                     bool selected, bool focused, const QWidget* widget)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF background = QRectF(rect).adjusted(insetX, insetY, -insetX, -insetY);
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(MakerPalette::selection.resolved(widget));
        painter.drawRoundedRect(background, cornerRadius, cornerRadius);
    }
    if (focused) {
        painter.setBrush(Qt::NoBrush);
        QColor ring = MakerPalette::accent.resolved(widget);
        ring.setAlphaF(0.6);
        painter.setPen(QPen(ring, 1.5));
        painter.drawRoundedRect(background.adjusted(0.75, 0.75, -0.75, -0.75), cornerRadius, cornerRadius);
    }

    const QColor ink = MakerPalette::ink.resolved(widget);
    const QColor secondary = (selected ? MakerPalette::body : MakerPalette::muted).resolved(widget);
    const int left = rect.left() + insetX + paddingX;
    const int width = rect.width() - 2 * (insetX + paddingX);
    int y = rect.top() + insetY + paddingY;

    // Title, with the pin after it.
    const QFont title = titleFont();
    const QFontMetrics titleMetrics(title);
    const int titleHeight = titleMetrics.height();
    const int pinSide = QFontMetrics(dateFont()).ascent();
    const int titleRoom = content.pinned ? width - pinGap - pinSide : width;
    const QString shownTitle = titleMetrics.elidedText(content.title, Qt::ElideRight, std::max(titleRoom, 0));
    painter.setFont(title);
    painter.setPen(ink);
    painter.drawText(QRect(left, y, titleRoom, titleHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownTitle);
    if (content.pinned) {
        const int pinX = left + titleMetrics.horizontalAdvance(shownTitle) + pinGap;
        SymbolGlyph::paint(painter, QStringLiteral("pin.fill"),
                           QRectF(pinX, y + (titleHeight - pinSide) / 2.0, pinSide, pinSide), secondary);
    }
    y += titleHeight + lineGap;

    painter.setPen(secondary);
    for (const auto& [font, text] :
         {std::pair{dateFont(), &content.dateLine}, std::pair{previewFont(), &content.preview}}) {
        const QFontMetrics metrics(font);
        painter.setFont(font);
        painter.drawText(QRect(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(*text, Qt::ElideRight, std::max(width, 0)));
        y += metrics.height() + lineGap;
    }
    painter.restore();
}

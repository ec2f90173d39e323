#pragma once

#include <QStyledItemDelegate>

struct ScriptRowContent;
class ScriptListModel;

// Paints one row of the script list: the title (with a pin after it for a
// pinned script), the time since the last edit (or the deletion) with the word
// count, and a one-line preview; the selected row on the selection colour, its
// secondary texts in the body colour instead of the muted one. Unselected rows
// leave their background unfilled, so the sidebar's backdrop shows. Every text
// comes from the list model, whose counts and previews are cached per script.
class ScriptRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ScriptRowDelegate(ScriptListModel& rows, QObject* parent = nullptr);

    // Every row is this tall; the list lays rows out as uniform.
    static int rowHeight();

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Paints `content` into `rect` as a row; `widget` gives the appearance.
    static void paintContent(QPainter& painter, const QRect& rect, const ScriptRowContent& content, bool selected,
                             bool focused, const QWidget* widget);

    static QFont titleFont();
    static QFont dateFont();
    static QFont previewFont();

private:
    ScriptListModel& rows_;
};

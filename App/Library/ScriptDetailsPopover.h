#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

class ThemedLabel;

// The editor's details popover ("script-details-popover"): when the script was
// created ("Not recorded for this older script" when unknown), when it was last
// edited, its words and its reading time. A pop-up: a click elsewhere or Escape
// closes it. Opening moves the focus onto its first value, closing gives it back
// to the widget that had it. Value labels, each labelled by its row's title:
// "details-created", "details-modified", "details-words",
// "details-reading-time".
class ScriptDetailsPopover : public QFrame {
    Q_OBJECT

public:
    struct Values {
        QString created;
        QString modified;
        QString words;
        QString readingTime;
    };

    explicit ScriptDetailsPopover(QWidget* parent);

    void setValues(const Values& values);
    // Opens below `anchor`, its right edges lined up.
    void openBelow(QWidget* anchor);

    // A date as the popover writes it: abbreviated date and short time in the
    // user's locale; empty for a date that is not finite.
    static QString dateText(double date);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ThemedLabel* created_ = nullptr;
    ThemedLabel* modified_ = nullptr;
    ThemedLabel* words_ = nullptr;
    ThemedLabel* readingTime_ = nullptr;
    QPointer<QWidget> returnFocus_;
};

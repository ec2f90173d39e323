#pragma once

#include <QIcon>
#include <QLineEdit>

class QAbstractButton;

// The sidebar's search field: a line edit with a magnifier at its leading edge
// and, while it holds text, a clear button at its trailing edge. The magnifier
// is decoration, drawn in the text margin rather than added as an action (which
// would make it a button without a name); the clear button carries a name for
// assistive technologies.
class SearchField : public QLineEdit {
    Q_OBJECT

public:
    explicit SearchField(QWidget* parent = nullptr);

    QAbstractButton* clearButton() const { return clear_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeTextMargins();
    QRect magnifierRect() const;

    QIcon magnifier_;
    QAbstractButton* clear_ = nullptr;
};

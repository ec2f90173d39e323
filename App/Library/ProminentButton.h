#pragma once

#include <QAbstractButton>
#include <QString>

// The library's prominent button ("Open reader", "Restore script", "New
// script"): a capsule filled with the action colour, an optional symbol, the
// title, and an optional key text after it in a lighter weight, all in the
// action-ink colour. Disabled, it is drawn at reduced opacity. The title is the
// accessible name; the symbol's name is kept in the dynamic property "symbol".
class ProminentButton : public QAbstractButton {
    Q_OBJECT

public:
    ProminentButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    // A key text shown after the title, such as "Ctrl+Return".
    void setKeyText(const QString& keyText);
    QString keyText() const { return keyText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString symbol_;
    QString keyText_;
    bool keyboardFocus_ = false;
};

#pragma once

#include <QLabel>

// The reader toolbar's title: one line, cut at the tail with an ellipsis.
class ReaderTitle : public QLabel {
public:
    explicit ReaderTitle(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

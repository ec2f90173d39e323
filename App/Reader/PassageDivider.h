#pragma once

#include <QWidget>

// The passage reader's thin rule between the passage and "Up next", with room
// above it.
class PassageDivider : public QWidget {
public:
    explicit PassageDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QPixmap>
#include <QWidget>

// Paints a passage change over the reading area: the old passage moving up and
// fading out, the new one rising from the bottom edge and fading in. It lets
// mouse events through and starts hidden; the passage reader drives `t` from 0
// to 1.
class PassageTransitionOverlay : public QWidget {
public:
    explicit PassageTransitionOverlay(QWidget* parent = nullptr);

    QPixmap outgoing;
    QPixmap incoming;
    double t = 0.0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QPointer>
#include <QWidget>

// The keyboard-focus ring of the reader's controls: a 2-pixel band of the ink
// colour drawn around the control, outside it, with a pixel of the canvas on
// either side. The canvas borders it on both sides whatever the control's own
// fill, so the ring keeps the ink's contrast with the canvas (above 10:1 in
// either appearance) against everything next to it.
//
// It lies over the control's window, so no neighbour or parent clips it, and
// follows the control while it has the focus.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    // From the control's edge outwards: canvas, ring, canvas.
    static constexpr int gap = 1;
    static constexpr int width = 2;
    static constexpr int margin = gap + width + 1;

    // Rings `control` whenever it has the focus; `radius` is its corner radius.
    static void attach(QWidget* control, double radius);
    // Rings every control under `container` that Tab reaches.
    static void attachToControls(QWidget* container, double radius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FocusRing(QWidget* control, double radius);
    void appear();
    void follow();

    QPointer<QWidget> control_;
    double radius_;
};

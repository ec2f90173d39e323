#pragma once

#include "MakerBackdrop.h"
#include "MakerBackgroundGeometry.h"
#include "MonotonicClock.h"

#include <QWidget>

class MakerDrift;

// A decorative themed background: a flat palette colour (sidebar or canvas)
// with a faint motif over it and, off a sidebar with motion on, a petal that
// drifts down the right-hand side at intervals. Reduce Transparency and
// increased contrast leave only the flat colour; Reduce Motion stops the petal.
//
// Given a parent, it fills the parent and lies beneath the parent's other
// children (keep it out of layouts). It takes no mouse input, is hidden from
// accessibility, and repaints itself when the appearance or the accessibility
// settings change.
class MakerBackground : public QWidget {
    Q_OBJECT

public:
    using Motif = MakerMotif;

    MakerBackground(bool sidebar, Motif motif, bool motion, QWidget* parent = nullptr,
                    const MonotonicClock& clock = MonotonicClock::system());
    ~MakerBackground() override;

    bool sidebar() const { return backdrop_.sidebar(); }
    Motif motif() const { return backdrop_.motif(); }
    bool motion() const { return motion_; }

    // The drifting petal while one belongs here: off a sidebar, motion on, and
    // the motif shown. Otherwise null. A drift that comes back starts anew.
    MakerDrift* drift() const { return drift_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fillParent();
    void accessibilityChanged();

    MakerBackdrop backdrop_;
    bool motion_;
    const MonotonicClock& clock_;
    MakerDrift* drift_ = nullptr;
};

#pragma once

#include "MakerBackdrop.h"

#include <QObject>

class QAbstractScrollArea;

// A themed background behind a scroll area's contents that stays put while they
// scroll: the viewport paints the backdrop at the start of each of its paints,
// before the view draws, and scrolling repaints the viewport instead of shifting
// its pixels (which would carry the motif along). The view must leave its item
// backgrounds unfilled where the backdrop should show.
class ViewportBackdrop : public QObject {
    Q_OBJECT

public:
    // Paints `backdrop` behind `area`'s contents from now on. Owned by the viewport.
    static ViewportBackdrop* install(QAbstractScrollArea* area, const MakerBackdrop& backdrop);

    const MakerBackdrop& backdrop() const { return backdrop_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ViewportBackdrop(QWidget* viewport, const MakerBackdrop& backdrop);

    QWidget* viewport_;
    MakerBackdrop backdrop_;
};

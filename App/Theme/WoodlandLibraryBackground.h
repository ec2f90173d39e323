#pragma once

#include "MakerBackground.h"

class QAbstractScrollArea;
class ViewportBackdrop;

// The library window's themed background: the leaves motif with motion on. With
// `sidebar` on it shows the leaves on the sidebar colour and never a petal;
// with it off, the leaves on the canvas colour and the drifting petal.
class WoodlandLibraryBackground : public MakerBackground {
    Q_OBJECT

public:
    explicit WoodlandLibraryBackground(bool sidebar, QWidget* parent = nullptr,
                                       const MonotonicClock& clock = MonotonicClock::system());

    // The sidebar form behind a list's rows: painted by the list's viewport
    // before the rows, so it stays put while they scroll. Owned by the viewport.
    static ViewportBackdrop* installBehindRows(QAbstractScrollArea* list);
};

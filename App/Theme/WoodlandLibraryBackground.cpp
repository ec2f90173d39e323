/*
 * Fixes MakerBackground to the leaves motif with motion on, and puts a sidebar leaves backdrop
 * into a list's viewport.
 */
#include "WoodlandLibraryBackground.h"

#include "ViewportBackdrop.h"

WoodlandLibraryBackground::WoodlandLibraryBackground(bool sidebar, QWidget* parent, const MonotonicClock& clock)
    : MakerBackground(sidebar, Motif::leaves, true, parent, clock)
{
}

ViewportBackdrop* WoodlandLibraryBackground::installBehindRows(QAbstractScrollArea* list)
{
    return ViewportBackdrop::install(list, MakerBackdrop(true, Motif::leaves));
}

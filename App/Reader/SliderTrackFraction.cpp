#include "SliderTrackFraction.h"

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

double sliderTrackFraction(const QSlider& slider, const QStyleOptionSlider& option, const QPoint& point)
{
    QStyle* style = slider.style();
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    const double span = groove.width() - handle.width();
    if (span <= 0)
        return 0;
    const double grab = handle.center().x() - handle.x();
    const double fraction = (point.x() - grab - groove.x()) / span;
    return option.upsideDown ? 1 - fraction : fraction;
}

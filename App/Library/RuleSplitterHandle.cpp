#include "RuleSplitterHandle.h"

#include "MakerPalette.h"

#include <QPainter>

RuleSplitterHandle::RuleSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
}

void RuleSplitterHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MakerPalette::rule.resolved(this));
}

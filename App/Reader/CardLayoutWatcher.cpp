#include "CardLayoutWatcher.h"

#include "CardCorners.h"

#include <QEvent>
#include <QWidget>

CardLayoutWatcher::CardLayoutWatcher(QWidget* card, QWidget* mask)
    : QObject(card)
    , mask_(mask)
{
    card->installEventFilter(this);
}

bool CardLayoutWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        const QRect card = static_cast<QWidget*>(watched)->rect();
        mask_->setGeometry(card);
        mask_->setMask(CardCorners::cornerSquares(card));
    }
    return false;
}

#pragma once

#include <QObject>

class QWidget;

// Keeps the reader card's corner mask over the whole card as the card resizes.
// Owned by the card.
class CardLayoutWatcher : public QObject {
public:
    CardLayoutWatcher(QWidget* card, QWidget* mask);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* mask_;
};

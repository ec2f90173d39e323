#pragma once

#include <QLabel>

// A label that assistive technologies announce as a heading. Its own class name
// lets its accessibility factory claim it before the stock QLabel one; the
// factory is installed with the first heading made.
class HeadingLabel : public QLabel {
    Q_OBJECT

public:
    explicit HeadingLabel(const QString& text, QWidget* parent = nullptr);
};

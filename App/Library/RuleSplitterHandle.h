#pragma once

#include <QSplitterHandle>

// The line between the library's sidebar and detail column: a hairline in the
// rule colour that can be dragged.
class RuleSplitterHandle : public QSplitterHandle {
    Q_OBJECT

public:
    RuleSplitterHandle(Qt::Orientation orientation, QSplitter* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

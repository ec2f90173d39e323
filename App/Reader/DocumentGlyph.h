#pragma once

#include <QWidget>

// The "doc.text" symbol: a page with a folded corner and lines of text, drawn
// in the muted text colour (36 × 44).
class DocumentGlyph : public QWidget {
public:
    explicit DocumentGlyph(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

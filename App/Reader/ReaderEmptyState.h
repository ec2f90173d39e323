#pragma once

#include <QWidget>

class DocumentGlyph;
class QLabel;
class QPushButton;

// "Choose a script": what the reader's card shows while no passage is current
// (object name "reader-empty-state"), with the "reader-open-library" button. In
// a short window the symbol and then the description give way, so the button
// always fits.
class ReaderEmptyState : public QWidget {
public:
    explicit ReaderEmptyState(QWidget* parent = nullptr);

    QPushButton* openButton() const { return open_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DocumentGlyph* glyph_ = nullptr;
    QWidget* glyphGap_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* open_ = nullptr;
};

#pragma once

#include <QWidget>

// The reader's content card (object name "reader-content"): paper with rounded
// corners, holding the empty state, the passage reader or the full script.
class ReaderContentCard : public QWidget {
public:
    static constexpr double cornerRadius = 8.0;

    explicit ReaderContentCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

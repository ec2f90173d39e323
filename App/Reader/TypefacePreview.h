#pragma once

#include <QLabel>

// The reading settings' typeface preview: "Your next great line." on a faint
// rounded panel, in the chosen reader face.
class TypefacePreview : public QLabel {
public:
    static inline const QString previewText = QStringLiteral("Your next great line.");

    explicit TypefacePreview(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QAbstractButton>
#include <QString>

class QPainterPath;

// A reader playback button that paints its own look: a 32 × 32 rounded square
// (radius 7) filled with the action colour when primary, the raised colour
// otherwise, a thin rule-coloured inner outline, and its symbol drawn as a
// vector glyph. The symbol's name is kept in the dynamic property "symbol"; the
// title is the accessible name. It carries no key shortcut of its own.
class ReaderPlaybackButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 32;
    static constexpr double cornerRadius = 7;

    explicit ReaderPlaybackButton(bool primary, QWidget* parent = nullptr);

    bool primary() const { return primary_; }

    // "play.fill", "pause.fill" or "arrow.counterclockwise"; any other name draws nothing.
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }

    // Whole-button opacity: 0.45 disabled, 0.8 while pressed, else 1.
    static double opacity(bool enabled, bool pressed);
    // The symbol's outline in a square of `size` pixels at the origin; empty for
    // an unknown name. Filled glyphs are closed paths; the arrow is a stroked one.
    static QPainterPath glyph(const QString& symbol, double size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void changeEvent(QEvent* event) override;

private:
    bool primary_;
    QString symbol_;
};

#pragma once

#include "DisplayClock.h"
#include "ScrollGeometry.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QTextOption>
#include <QWidget>

#include <functional>
#include <vector>

// The reader's "Full script" mode: the whole script as one column of large text,
// scrolled to the reading progress times the scrollable height. The text is laid
// out once per change of text, type size, face or viewport width; every other
// repositioning only moves the drawing offset. While reading runs, its own clock
// asks the owner for the new progress on every display frame and moves at once.
// The wheel seeks; the document never scrolls by any other means.
class ScriptScrollSurface : public QWidget {
    Q_OBJECT

public:
    explicit ScriptScrollSurface(QWidget* parent = nullptr);
    ~ScriptScrollSurface() override;

    // Applied to the embedded clock as the reader window's clock applies it.
    void setRunning(bool running);
    // Shows `text` at `points` in `face` ("Serif", "Mono", anything else the
    // default face) and positions it at `progress`. An unchanged text, size and
    // face only repositions.
    void configure(const QString& text, double points, const QString& face, double progress);
    // Asked on every clock step for the new progress (seconds -> progress).
    void setAdvance(std::function<double(double)> advance);
    // Told the new fraction when the user scrolls.
    void setSeek(std::function<void(double)> seek);

    DisplayClock& clock() { return clock_; }
    double fraction() const { return fraction_; }

    // What is shown, for the owner and for tests.
    const QFont& textFont() const { return font_; }
    int lineCount() const { return static_cast<int>(lines_.size()); }
    // A line's box in widget coordinates at the current position, as laid out
    // (drawing lands on whole device pixels).
    QRectF lineRect(int index) const;
    QStringView lineText(int index) const;
    double documentHeight() const { return documentHeight_; }
    double scrollableHeight() const;
    // Distance from the top of the document to the top of the view.
    double documentOffset() const { return target_; }
    ScrollGeometry::SnappedOffset snappedOffset() const;
    // How many times the text has been laid out (an unchanged configure must not
    // lay it out again).
    int layoutCount() const { return layoutCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // One laid-out line of the script: a span of the text and where it sits in the
    // document.
    struct Line {
        qsizetype start = 0;
        qsizetype length = 0;
        double top = 0.0;
        double height = 0.0;
        bool rightToLeft = false;
    };

    void positionDocument();
    void measure(double width);
    void layOutParagraph(qsizetype start, qsizetype end, double width, double& y, double spacing);
    void layOutRun(const QString& run, qsizetype start, QTextOption::WrapMode wrap, bool rightToLeft, double width,
                   double& y, double spacing);
    // A line drawn once into an image of its ink, placed on whole device pixels
    // of the document; frames only copy these images.
    struct LineImage {
        QImage image;
        QPointF position;
    };

    // Keeps drawn images for exactly the lines in [first, last).
    void keepLineImages(int first, int last, const QColor& ink, qreal scale);
    LineImage drawLine(const Line& line, const QColor& ink, qreal scale) const;

    DisplayClock clock_;
    std::function<double(double)> advance_;
    std::function<void(double)> seek_;

    QString content_;
    double pointSize_ = 0.0;
    QString family_;
    QFont font_;

    QSizeF measuredSize_{0.0, 0.0};
    double fraction_ = 0.0;
    bool needsMeasurement_ = true;

    std::vector<Line> lines_;
    double documentHeight_ = 0.0;
    double target_ = 0.0;
    int layoutCount_ = 0;

    // Images of the lines in view, for lines [cachedFirst_, cachedFirst_ + size),
    // drawn in `cachedInk_` at `cachedScale_` device pixels per pixel.
    std::vector<LineImage> lineImages_;
    int cachedFirst_ = 0;
    QColor cachedInk_;
    qreal cachedScale_ = 0.0;
};

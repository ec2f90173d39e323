// The detail pane's themed background at 1920 x 1080 in a shown window (offscreen
// platform): a full paint through the backing store, and one drift frame, which
// repaints only the petal's old and new place. The sidebar background behind a
// list of 200 rows: one scroll step, which repaints the viewport.
//
// The *Cold benchmarks time the first such operation of the process; run each
// alone (--benchmark_filter=^Name$) for a fresh-process figure.
#include "MakerDrift.h"
#include "ManualMonotonicClock.h"
#include "WoodlandLibraryBackground.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int viewWidth = 1920;
constexpr int viewHeight = 1080;

// Sends the pending repaint of `window` through the backing store to the screen.
void flushFrame(QWidget& window)
{
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
}

// A shown, active window filled by the detail pane's background, its petal
// mid-crossing on a hand-moved clock.
struct DetailStage {
    DetailStage()
    {
        window.resize(viewWidth, viewHeight);
        background = new WoodlandLibraryBackground(false, &window, time);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            throw std::runtime_error("the window never showed");
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window) || !background->drift() || !background->drift()->moving())
            throw std::runtime_error("the drift does not move");
        flushFrame(window);
        moveTo(2.0);
    }

    // Moves the clock forward to `phase` seconds into the next cycle, so a
    // long run stays inside the crossing.
    void moveTo(double phase)
    {
        const double cycle = 54.0;
        double step = std::fmod(phase - phase_, cycle);
        if (step <= 0)
            step += cycle;
        time.advance(std::chrono::duration_cast<MonotonicClock::Duration>(std::chrono::duration<double>(step)));
        phase_ = phase;
    }

    void driftFrame()
    {
        double next = phase_ + 0.067;
        if (next > 18.0)
            next = 2.0;
        moveTo(next);
        background->drift()->advance();
        flushFrame(window);
    }

    ManualMonotonicClock time;
    QWidget window;
    WoodlandLibraryBackground* background = nullptr;
    double phase_ = 0.0;
};

// Counts the paints a widget receives.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// From creating the window to the background's first paint on screen: what
// the user waits for when the library window opens. Argument 0 (for
// comparison): the same window with a plain filled child instead.
void FirstFrameCold(benchmark::State& state)
{
    for (auto _ : state) {
        ManualMonotonicClock time;
        QWidget window;
        window.resize(viewWidth, viewHeight);
        QWidget* background = nullptr;
        if (state.range(0) != 0) {
            background = new WoodlandLibraryBackground(false, &window, time);
        } else {
            background = new QWidget(&window);
            background->setAutoFillBackground(true);
            background->setGeometry(window.rect());
        }
        PaintCount count;
        background->installEventFilter(&count);
        window.show();
        while (count.paints == 0)
            QCoreApplication::processEvents();
        state.PauseTiming();
        window.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstFrameCold)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void DriftFrameCold(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto stage = std::make_unique<DetailStage>();
        stage->moveTo(10.26);
        state.ResumeTiming();
        stage->background->drift()->advance();
        flushFrame(stage->window);
        state.PauseTiming();
        stage.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(DriftFrameCold)->Iterations(1)->Unit(benchmark::kMicrosecond);

void FullPaint(benchmark::State& state)
{
    DetailStage stage;
    stage.moveTo(10.26);
    stage.background->drift()->advance();
    for (auto _ : state)
        stage.background->repaint();
}
BENCHMARK(FullPaint)->Unit(benchmark::kMillisecond);

void DriftFrame(benchmark::State& state)
{
    DetailStage stage;
    long long pixels = 0;
    for (auto _ : state) {
        stage.driftFrame();
        const QRect petal = stage.background->drift()->petalBounds();
        pixels += static_cast<long long>(petal.width()) * petal.height();
    }
    state.counters["petalPixels"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
}
BENCHMARK(DriftFrame)->Unit(benchmark::kMicrosecond);

// The sidebar list scrolls by one pixel; with the background (argument 1) the
// viewport repaints whole, without it (0, for comparison) Qt shifts the pixels
// and paints the newly exposed row of pixels.
void SidebarScrollStep(benchmark::State& state)
{
    QListWidget list;
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (int i = 0; i < 2000; ++i)
        list.addItem(QStringLiteral("Script %1").arg(i));
    list.resize(285, viewHeight);
    if (state.range(0) != 0)
        WoodlandLibraryBackground::installBehindRows(&list);
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        throw std::runtime_error("the list never showed");
    flushFrame(list);
    QScrollBar* bar = list.verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum() || bar->value() <= bar->minimum())
            direction = bar->value() >= bar->maximum() ? -1 : 1;
        bar->setValue(bar->value() + direction);
        flushFrame(list);
    }
}
BENCHMARK(SidebarScrollStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

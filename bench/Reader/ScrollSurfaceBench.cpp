// The full-script surface with a 1 MB script at 1920 x 1080: the first layout, a
// reading frame (clock step, reposition, paint of what is in view), a seek that
// brings a whole new screen into view, and an unchanged configure.
#include "ScriptScrollSurface.h"

#include "FrameSource.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int viewWidth = 1920;
constexpr int viewHeight = 1080;

// About 1,000,000 bytes of prose in paragraphs of a few sentences.
QString megabyteScript()
{
    const QString sentences[] = {
        QStringLiteral("Thank you all for coming tonight. "),
        QStringLiteral("We gather to remember what this town built together, and to look ahead. "),
        QStringLiteral("The river has carried our trade for two hundred years; "),
        QStringLiteral("it will carry our hopes for two hundred more. "),
        QStringLiteral("Let me tell you about the people who made that possible. "),
    };
    QString text;
    text.reserve(1'000'100);
    int i = 0;
    while (text.size() < 1'000'000) {
        text += sentences[i % 5];
        if (++i % 7 == 0)
            text += QLatin1Char('\n');
    }
    return text;
}

const QString& script()
{
    static const QString text = megabyteScript();
    return text;
}

struct Stage {
    Stage()
    {
        FrameSource::setFactory([] { return std::make_unique<ManualFrameSource>(); });
        surface.resize(viewWidth, viewHeight);
        surface.show();
        image.fill(Qt::white);
    }
    ~Stage() { FrameSource::setFactory({}); }

    void paint()
    {
        QPainter painter(&image);
        surface.render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
    }

    ScriptScrollSurface surface;
    QImage image{viewWidth, viewHeight, QImage::Format_ARGB32_Premultiplied};
};

void FirstLayout(benchmark::State& state)
{
    Stage stage;
    const QString& text = script();
    for (auto _ : state) {
        state.PauseTiming();
        stage.surface.configure(QString(), 34, QStringLiteral("System"), 0.0);
        state.ResumeTiming();
        stage.surface.configure(text, 34, QStringLiteral("System"), 0.0);
        benchmark::DoNotOptimize(stage.surface.documentHeight());
    }
    state.counters["lines"] = stage.surface.lineCount();
}
BENCHMARK(FirstLayout)->Unit(benchmark::kMillisecond);

// While reading: every frame the clock asks for the progress, the text moves one
// pixel and what is in view is painted.
void ReadingFrame(benchmark::State& state)
{
    Stage stage;
    stage.surface.configure(script(), 34, QStringLiteral("System"), 0.3);
    const double scrollable = stage.surface.scrollableHeight();
    double progress = 0.3;
    stage.surface.setAdvance([&](double) {
        progress += 1.0 / scrollable;
        return progress;
    });
    stage.surface.setRunning(true);
    auto* frames = qobject_cast<ManualFrameSource*>(stage.surface.clock().frameSource());
    if (!frames) {
        state.SkipWithError("no frame source");
        return;
    }
    double time = 0.0;
    frames->tick(time);
    stage.paint();
    for (auto _ : state) {
        time += 1.0 / 60;
        frames->tick(time);
        stage.paint();
    }
    benchmark::DoNotOptimize(stage.image.bits());
}
BENCHMARK(ReadingFrame)->Unit(benchmark::kMicrosecond);

// A seek to a far place: every line in view is shaped anew.
void SeekFrame(benchmark::State& state)
{
    Stage stage;
    stage.surface.configure(script(), 34, QStringLiteral("System"), 0.0);
    double progress = 0.0;
    for (auto _ : state) {
        progress = progress > 0.5 ? progress - 0.45 : progress + 0.5;
        stage.surface.configure(script(), 34, QStringLiteral("System"), progress);
        stage.paint();
    }
}
BENCHMARK(SeekFrame)->Unit(benchmark::kMicrosecond);

// The reader configures the surface on every update; unchanged, it only
// repositions. Handing the same string again is the cheap case; an equal string
// in a buffer of its own costs one comparison of the whole text.
void UnchangedConfigure(benchmark::State& state)
{
    Stage stage;
    const bool sameBuffer = state.range(0) != 0;
    const QString copies[] = {QString(script().constData(), script().size()),
                              QString(script().constData(), script().size())};
    stage.surface.configure(copies[0], 34, QStringLiteral("System"), 0.0);
    const int layouts = stage.surface.layoutCount();
    double progress = 0.0;
    int turn = 0;
    for (auto _ : state) {
        progress += 1e-6;
        stage.surface.configure(copies[sameBuffer ? 0 : ++turn % 2], 34, QStringLiteral("System"), progress);
    }
    if (stage.surface.layoutCount() != layouts)
        state.SkipWithError("an unchanged configure laid the text out again");
    state.SetLabel(sameBuffer ? "same string" : "equal string, other buffer");
}
BENCHMARK(UnchangedConfigure)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

// One display frame of reading: the frame source fires, the display clock turns the
// timestamp into a step, the session advances its rehearsal and announces the
// change to one observer. Goal: under 2 microseconds a frame, with no allocation.

#include "AllocationCounter.h"
#include "DisplayClock.h"
#include "FrameSource.h"
#include "ManualFrameSource.h"
#include "Script.h"
#include "Session.h"

#include <QStringList>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

QString longScript()
{
    QStringList lines;
    for (int line = 0; line < 2000; ++line) {
        QStringList words;
        for (int word = 0; word < 40; ++word)
            words << QStringLiteral("word%1").arg(word);
        lines << words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

void BM_ReadingFrame(benchmark::State& state)
{
    FrameSource::setFactory([] { return std::make_unique<ManualFrameSource>(); });
    QWidget window;
    Session session;
    const Script script(QStringLiteral("Benchmark"), longScript());
    session.prepare(script);

    // What a view does on every notification: read the position.
    double shownProgress = 0;
    QObject::connect(&session, &Session::rehearsalChanged, &session,
                     [&] { shownProgress = session.rehearsal().progress(); });

    DisplayClock clock;
    clock.setAdvance([&session](double seconds) { session.advanceReading(seconds, 140); });
    clock.setWindow(&window);
    session.toggleReading();
    clock.setRunning(true);
    auto* source = qobject_cast<ManualFrameSource*>(clock.frameSource());

    double t = 1000.0;
    source->tick(t);
    const std::size_t before = AllocationCounter::count();
    for (auto _ : state) {
        t += 1.0 / 60.0;
        source->tick(t);
        // A finished reading starts again from the top; toggling allocates nothing.
        if (!session.isReading())
            session.toggleReading();
    }
    const std::size_t allocated = AllocationCounter::count() - before;
    benchmark::DoNotOptimize(shownProgress);

    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["allocations_per_frame"] = benchmark::Counter(static_cast<double>(allocated),
                                                                 benchmark::Counter::kAvgIterations);
    if (allocated != 0)
        state.SkipWithError("a frame of reading allocated memory");
    FrameSource::setFactory({});
}
BENCHMARK(BM_ReadingFrame);

} // namespace

// One display frame of reading as the open reader window sees it in passage
// mode: the window's clock steps the session, and the window, its shelf and the
// passage reader follow the change. Goal: no allocation on a frame that stays
// inside the current passage.

#include "AllocationCounter.h"
#include "Defaults.h"
#include "FrameSource.h"
#include "ManualFrameSource.h"
#include "ReaderPreferenceKeys.h"
#include "ReaderWindow.h"
#include "Script.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

#include <benchmark/benchmark.h>

namespace {

QString longScript()
{
    QStringList words;
    for (int word = 0; word < 20000; ++word)
        words << QStringLiteral("word%1").arg(word % 50);
    return words.join(QLatin1Char(' '));
}

void readInPassages(benchmark::State& state, const QString& face)
{
    FrameSource::setFactory([] { return std::make_unique<ManualFrameSource>(); });
    QTemporaryDir folder;
    Defaults defaults(QDir(folder.path()).filePath(QStringLiteral("defaults.json")));
    defaults.setString(ReaderPreferenceKeys::mode, ReaderPreferenceKeys::passagesMode);
    defaults.setString(ReaderPreferenceKeys::face, face);
    // A slow pace keeps most frames inside one passage.
    defaults.setDouble(ReaderPreferenceKeys::wpm, 60);
    Session session;
    ShortcutSettings shortcuts(defaults);
    ShortcutSettings::Bindings bindings = ShortcutSettings::defaultBindings();
    bindings.insert(QStringLiteral("playback"), ShortcutBinding{QStringLiteral("k"), true, false});
    shortcuts.setBindings(bindings);
    const Script script(QStringLiteral("Benchmark"), longScript());
    session.prepare(script);
    {
        ReaderWindow reader(session, shortcuts, defaults);
        reader.show();
        session.toggleReading();
        auto* source = qobject_cast<ManualFrameSource*>(reader.clock().frameSource());
        // Ten seconds of frames first, past several words, so that what is set
        // up once is not counted.
        double t = 1000.0;
        for (int frame = 0; frame < 6000; ++frame, t += 1.0 / 600.0)
            source->tick(t);
        // Only a change of passage may allocate (its text is converted for
        // display): count the frames that stay inside one.
        std::size_t allocated = 0;
        for (auto _ : state) {
            const std::int64_t passage = session.rehearsal().passageIndex();
            const std::size_t before = AllocationCounter::count();
            t += 1.0 / 600.0;
            source->tick(t);
            const std::size_t after = AllocationCounter::count();
            if (session.rehearsal().passageIndex() == passage)
                allocated += after - before;
            if (!session.isReading())
                session.toggleReading();
        }
        state.counters["allocations_per_frame"] = benchmark::Counter(static_cast<double>(allocated),
                                                                     benchmark::Counter::kAvgIterations);
        // A visible move of the position slider asks for a repaint, which may
        // allocate; that is a rare frame. A frame that allocates as a rule fails.
        if (allocated * 100 > static_cast<std::size_t>(state.iterations()))
            state.SkipWithError("frames inside one passage allocate memory");
        reader.close();
    }
    FrameSource::setFactory({});
}

void BM_ReaderWindowPassageFrame(benchmark::State& state)
{
    readInPassages(state, QStringLiteral("System"));
}
BENCHMARK(BM_ReaderWindowPassageFrame);

void BM_ReaderWindowPassageFrameSerif(benchmark::State& state)
{
    readInPassages(state, QStringLiteral("Serif"));
}
BENCHMARK(BM_ReaderWindowPassageFrameSerif);

} // namespace

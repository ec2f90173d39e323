// Speed of the reading engine: cutting a long script into passages, counting its
// words, advancing the position once per display frame, and seeking.

#include "AllocationCounter.h"
#include "DisplayFrameTiming.h"
#include "FreshProcess.h"
#include "ReadingPlan.h"
#include "Rehearsal.h"
#include "WordCount.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {
// Freed memory stays with the allocator instead of going back to the kernel after
// each build, so repeated builds measure the engine rather than page faults (which
// the fresh-memory variants and the fresh processes measure on purpose). Set by
// the warm loops only, so a fresh process allocates as the application does.
void keepFreedMemory()
{
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        return true;
    }();
    (void)kept;
}

constexpr int kMillion = 1'000'000;

// `words` words drawn from `vocabulary` by a generator seeded with `seed`, in lines
// of 5 to 40 words; `lineEnd(i)` ends the line after word i, `separator(i, random)`
// stands between words within a line.
template <typename LineEnd, typename Separator>
std::string composedScript(int words, std::mt19937::result_type seed, std::span<const char* const> vocabulary,
                           LineEnd lineEnd, Separator separator)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> lineLength(5, 40);
    std::string text;
    int left = lineLength(random);
    for (int i = 0; i < words; ++i) {
        text += vocabulary[word(random)];
        if (--left == 0) {
            text += lineEnd(i);
            left = lineLength(random);
        } else {
            text += separator(i, random);
        }
    }
    return text;
}

// Words and separators of an English script: lines of 5 to 40 words.
std::string asciiScript(int words)
{
    static const char* const kWords[] = {"the",  "script", "reads",  "aloud",    "at",    "a",       "steady",
                                         "pace", "while",  "camera", "rolls,",   "and",   "every",   "line",
                                         "ends", "where",  "the",    "speaker",  "takes", "breath.", "Now",
                                         "we",   "begin",  "again",  "(slowly)", "1,000", "times"};
    return composedScript(
        words, 42, kWords, [](int i) { return i % 3 == 0 ? "\r\n" : "\n"; },
        [](int i, std::mt19937&) { return i % 17 == 0 ? "  " : " "; });
}

// A script mixing non-Latin scripts, combining marks, emoji and a few Latin words.
std::string mixedScript(int words)
{
    static const char* const kWords[] = {
        "\u041F\u0440\u0438\u0432\u0435\u0442", // Cyrillic
        "\u043C\u0438\u0440", //
        "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", // Greek
        "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0", // Japanese
        "\uD55C\uAD6D\uC5B4", // Korean
        "\u0645\u0631\u062D\u0628\u0627", // Arabic
        "\u0928\u092E\u0938\u094D\u0924\u0947", // Devanagari with a virama
        "cafe\u0301", // combining acute
        "n\u0303a\u0308i\u0308ve", // several marks
        "\U0001F44D\U0001F3FD", // emoji with skin tone
        "\U0001F468\u200D\U0001F469\u200D\U0001F467", // family sequence
        "\U0001F1EB\U0001F1F7", // flag
        "\u00E9t\u00E9", // precomposed Latin
        "reading", // plain ASCII
        "\u4E2D\u6587\u6587\u672C", // Chinese
    };
    static const char* const kSeparators[] = {" ", " ", " ", " ", "\u00A0", "\u3000", " \u0301"};
    std::uniform_int_distribution<std::size_t> separator(0, std::size(kSeparators) - 1);
    return composedScript(
        words, 7, kWords, [](int i) { return i % 2 == 0 ? "\n" : "\u2028"; },
        [&](int, std::mt19937& random) { return kSeparators[separator(random)]; });
}

// About 1 MB of the mixed script: a long script in another writing system, as the
// reader opens it.
constexpr int kMixedMegabyteWords = 85'000;

const std::string& cachedAsciiScript()
{
    static const std::string text = asciiScript(kMillion);
    return text;
}

const std::string& cachedMixedScript()
{
    static const std::string text = mixedScript(kMillion);
    return text;
}

const std::string& cachedMixedMegabyte()
{
    static const std::string text = mixedScript(kMixedMegabyteWords);
    return text;
}

// The allocator keeps freed memory for the next build (allocatorKeepsMemory), so
// this measures the engine's own work.
void buildPlan(benchmark::State& state, const std::string& text)
{
    keepFreedMemory();
    for (auto _ : state) {
        ReadingPlan plan(text, 32);
        benchmark::DoNotOptimize(plan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["words"] = static_cast<double>(WordCount::count(text));
}

// As a first build in a fresh process: every page the plan fills is new to the
// process, so the kernel's cost of providing memory is included. The plan shares
// the script's text, as the session hands it over.
void buildPlanInFreshMemory(benchmark::State& state, const std::string& text)
{
    const auto shared = std::make_shared<const std::string>(text);
    for (auto _ : state) {
        {
            ReadingPlan plan(shared, 32);
            benchmark::DoNotOptimize(plan);
            state.PauseTiming();
        }
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void countWords(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WordCount::count(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_BuildPlanAscii(benchmark::State& state)
{
    buildPlan(state, cachedAsciiScript());
}
void BM_BuildPlanMixed(benchmark::State& state)
{
    buildPlan(state, cachedMixedScript());
}
void BM_BuildPlanMixedMegabyte(benchmark::State& state)
{
    buildPlan(state, cachedMixedMegabyte());
}
void BM_BuildPlanAsciiFreshMemory(benchmark::State& state)
{
    buildPlanInFreshMemory(state, cachedAsciiScript());
}
void BM_BuildPlanMixedFreshMemory(benchmark::State& state)
{
    buildPlanInFreshMemory(state, cachedMixedScript());
}
void BM_CountWordsAscii(benchmark::State& state)
{
    countWords(state, cachedAsciiScript());
}
void BM_CountWordsMixed(benchmark::State& state)
{
    countWords(state, cachedMixedScript());
}

BENCHMARK(BM_BuildPlanAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlanMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlanMixedMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlanAsciiFreshMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlanMixedFreshMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountWordsAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountWordsMixed)->Unit(benchmark::kMillisecond);

// The first plan a new process builds: the script is in memory and shared with
// the plan (as the session hands it over), everything the plan adds is new to
// the process.
FreshProcess::Measured firstPlan(std::string text)
{
    auto shared = std::make_shared<const std::string>(std::move(text));
    malloc_trim(0);
    // The process ends without freeing the plan: that is not part of building it.
    const ReadingPlan* plan = nullptr;
    const FreshProcess::Measured measured = FreshProcess::span([&] { plan = new ReadingPlan(shared, 32); });
    benchmark::DoNotOptimize(plan);
    return measured;
}

const bool registeredFirstPlans =
    FreshProcess::add("first-plan-ascii", [](const std::string&) { return firstPlan(asciiScript(kMillion)); })
    && FreshProcess::add("first-plan-mixed", [](const std::string&) { return firstPlan(mixedScript(kMillion)); })
    && FreshProcess::add("first-plan-mixed-megabyte",
                         [](const std::string&) { return firstPlan(mixedScript(kMixedMegabyteWords)); });

void firstPlanInFreshProcess(benchmark::State& state, const std::string& name, const std::string& text)
{
    FreshProcess::measure(state, name);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_FirstPlanAscii(benchmark::State& state)
{
    firstPlanInFreshProcess(state, "first-plan-ascii", cachedAsciiScript());
}
void BM_FirstPlanMixed(benchmark::State& state)
{
    firstPlanInFreshProcess(state, "first-plan-mixed", cachedMixedScript());
}
void BM_FirstPlanMixedMegabyte(benchmark::State& state)
{
    firstPlanInFreshProcess(state, "first-plan-mixed-megabyte", cachedMixedMegabyte());
}
BENCHMARK(BM_FirstPlanAscii)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPlanMixed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPlanMixedMegabyte)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

std::shared_ptr<const ReadingPlan> planOfWords(int words)
{
    static std::map<int, std::shared_ptr<const ReadingPlan>> plans;
    auto& plan = plans[words];
    if (!plan)
        plan = std::make_shared<const ReadingPlan>(asciiScript(words), 32);
    return plan;
}

// One display frame: the frame timing turns a timestamp into a step and the
// rehearsal advances by it, at the capped pace.
void BM_ElapseFrame(benchmark::State& state)
{
    Rehearsal rehearsal(planOfWords(kMillion));
    rehearsal.resume();
    DisplayFrameTiming timing;
    double timestamp = 0;
    timing.elapsed(timestamp, false);
    const std::size_t allocationsBefore = AllocationCounter::count();
    for (auto _ : state) {
        timestamp += 1.0 / 60;
        const auto step = timing.elapsed(timestamp, false);
        rehearsal.elapse(*step, 1000);
        if (!rehearsal.running()) {
            rehearsal.rewind();
            rehearsal.resume();
        }
        benchmark::DoNotOptimize(rehearsal);
    }
    state.counters["allocations"] = static_cast<double>(AllocationCounter::count() - allocationsBefore);
    state.counters["progress"] = rehearsal.progress();
}
BENCHMARK(BM_ElapseFrame);

// Seeking to scattered fractions of plans from a thousand to a million words.
void BM_Seek(benchmark::State& state)
{
    const auto words = static_cast<int>(state.range(0));
    Rehearsal rehearsal(planOfWords(words));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> fraction(0, 1);
    std::vector<double> targets(4096);
    for (double& t : targets)
        t = fraction(random);
    std::size_t next = 0;
    for (auto _ : state) {
        rehearsal.seek(targets[next]);
        next = (next + 1) & (targets.size() - 1);
        benchmark::DoNotOptimize(rehearsal);
    }
    state.SetComplexityN(rehearsal.plan().wordCount());
}
BENCHMARK(BM_Seek)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Arg(kMillion)->Complexity(benchmark::oLogN);

} // namespace

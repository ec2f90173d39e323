// Merge planner speed: one merge of a large library, and the JSON form of a
// manifest at the cloud's size limit.

#include "ScriptSync.h"
#include "ScriptSyncJson.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Words of script text, some with accents, so texts are not all ASCII.
std::string body(std::mt19937_64& random, std::size_t bytes)
{
    static const char* const words[] = {"the", "audience", "caf\u00e9", "remember", "na\u00efve", "script", "pause",
                                        "and", "breathe",  "\u00fcber", "slowly",   "today,",     "then\n"};
    std::string text;
    while (text.size() < bytes) {
        text += words[random() % std::size(words)];
        text += ' ';
    }
    return text;
}

ScriptId idFrom(std::mt19937_64& random)
{
    ScriptId::Bytes bytes{};
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return ScriptId(bytes);
}

ScriptSyncValueMap library(std::size_t scripts, std::size_t bodyBytes, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    ScriptSyncValueMap map;
    for (std::size_t i = 0; i < scripts; ++i) {
        const ScriptId id = idFrom(random);
        map.insert_or_assign(id, ScriptSyncValue(id, "Script " + std::to_string(i), body(random, bodyBytes),
                                                 700'000'000.0 + static_cast<double>(random() % 100'000'000) / 7.0,
                                                 650'000'000.125, -static_cast<std::int64_t>(i), i % 17 == 0,
                                                 i % 11 == 0, std::nullopt));
    }
    return map;
}

ScriptSyncEntryMap entries(const ScriptSyncValueMap& values)
{
    ScriptSyncEntryMap map;
    for (const auto& [id, value] : values)
        map.emplace_hint(map.end(), id, ScriptSyncEntry(value));
    return map;
}

// 10,000 scripts of about 2 KB; 1 % edited on both sides differently, and
// another 1 % edited only here.
void reconcileTenThousandScripts(benchmark::State& state)
{
    const ScriptSyncValueMap base = library(10'000, 2'000, 1);
    const ScriptSyncEntryMap baseline = entries(base);
    ScriptSyncValueMap local = base;
    ScriptSyncEntryMap remote = baseline;
    std::size_t i = 0;
    for (auto& [id, value] : local) {
        if (i % 100 == 0) {
            value.body += " edited here";
            ScriptSyncValue theirs = base.at(id);
            theirs.body += " edited there";
            theirs.modified += 1;
            remote.insert_or_assign(id, ScriptSyncEntry(theirs));
        } else if (i % 100 == 50) {
            value.title += " (renamed)";
        }
        ++i;
    }
    std::mt19937_64 random(99);
    for (auto _ : state) {
        const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, baseline, 760'000'000.0, [&] {
            ScriptId::Bytes bytes{};
            for (auto& byte : bytes)
                byte = static_cast<std::uint8_t>(random());
            return ScriptId(bytes);
        });
        if (plan.recoveredCount != 100)
            state.SkipWithError("unexpected number of conflicts");
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}
BENCHMARK(reconcileTenThousandScripts)->Unit(benchmark::kMillisecond);

// A manifest of about 20 MB, under the 20 MiB limit: 9,200 entries of about 2 KB.
const ScriptSyncEntryMap& manifest()
{
    static const ScriptSyncEntryMap map = [] {
        ScriptSyncEntryMap built = entries(library(9'000, 2'000, 2));
        // A few tombstones, as real manifests keep them.
        std::mt19937_64 random(3);
        for (int i = 0; i < 200; ++i)
            built.insert_or_assign(idFrom(random), ScriptSyncEntry::tombstone());
        return built;
    }();
    return map;
}

void encodeManifest(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = ScriptSyncJson::encode(manifest());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["document_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(encodeManifest)->Unit(benchmark::kMillisecond);

void decodeManifest(benchmark::State& state)
{
    const std::string text = ScriptSyncJson::encode(manifest());
    for (auto _ : state) {
        const ScriptSyncEntryMap map = ScriptSyncJson::decodeEntryMap(text);
        if (map.size() != manifest().size())
            state.SkipWithError("manifest did not read back");
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(decodeManifest)->Unit(benchmark::kMillisecond);

} // namespace

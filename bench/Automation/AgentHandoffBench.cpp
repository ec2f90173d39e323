// What a user waits for in Settings → General → AI connections: "Connect" for
// Claude Desktop, which copies the MCP server, writes the manifest and packs
// the desktop extension before the feedback line changes (a 4 MiB server of
// incompressible bytes, more than the real one), "Copy configuration", and the
// section's first frame. Warm: again and again in one process. Cold: the first
// time in a fresh process.
#include "AgentHandoff.h"
#include "AgentHandoffSection.h"
#include "FakePasteboard.h"
#include "FakeWorkspace.h"
#include "FreshProcess.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t serverBytes = 4u << 20;

// An application folder with its helpers, and a work folder for extensions.
class Bundle {
public:
    Bundle()
    {
        const fs::path base = root_.path().toStdString();
        executable = base / "Quillory.app" / "Contents" / "Helpers" / "qly";
        directory = base / "AgentControl" / "Conversations";
        fs::create_directories(executable.parent_path());
        std::ofstream(executable) << "#!/bin/sh\n";
        std::mt19937_64 random(42);
        std::string bytes(serverBytes, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        std::ofstream(AgentHandoff::serverExecutable(executable), std::ios::binary) << bytes;
        fs::permissions(AgentHandoff::serverExecutable(executable), fs::perms(0755));
    }

    QString connect(LocalAgent agent)
    {
        return AgentHandoff::connect(agent, QStringLiteral("Quillory"), executable, directory, pasteboard, workspace);
    }

    fs::path executable;
    fs::path directory;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;

private:
    QTemporaryDir root_;
};

void BM_ConnectClaudeDesktop(benchmark::State& state)
{
    Bundle bundle;
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle.connect(LocalAgent::claude));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * serverBytes));
}
BENCHMARK(BM_ConnectClaudeDesktop)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_ConnectCursor(benchmark::State& state)
{
    Bundle bundle;
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle.connect(LocalAgent::cursor));
}
BENCHMARK(BM_ConnectCursor)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly();

// The section built and drawn once, at the size the General pane gives it.
void firstFrame(const fs::path& executable, const fs::path& directory)
{
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    AgentHandoffSection section({QStringLiteral("Quillory"), executable, directory, &pasteboard, &workspace});
    section.setAccessEnabled(true);
    section.resize(560, section.sizeHint().height());
    QImage frame(section.size(), QImage::Format_ARGB32_Premultiplied);
    section.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

void BM_SectionFirstFrame(benchmark::State& state)
{
    Bundle bundle;
    for (auto _ : state)
        firstFrame(bundle.executable, bundle.directory);
}
BENCHMARK(BM_SectionFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

const bool coldClaude = FreshProcess::add("first-claude-connect", [](const std::string&) {
    Bundle bundle;
    return FreshProcess::span([&] {
        if (!bundle.connect(LocalAgent::claude).startsWith(QStringLiteral("Opened")))
            throw std::runtime_error("no extension");
    });
});

void BM_ColdConnectClaudeDesktop(benchmark::State& state)
{
    FreshProcess::measure(state, "first-claude-connect");
}
BENCHMARK(BM_ColdConnectClaudeDesktop)->Apply(FreshProcess::coldRuns);

const bool coldFrame = FreshProcess::add("first-section-frame", [](const std::string&) {
    Bundle bundle;
    return FreshProcess::span([&] { firstFrame(bundle.executable, bundle.directory); });
});

void BM_ColdSectionFirstFrame(benchmark::State& state)
{
    FreshProcess::measure(state, "first-section-frame");
}
BENCHMARK(BM_ColdSectionFirstFrame)->Apply(FreshProcess::coldRuns);

} // namespace

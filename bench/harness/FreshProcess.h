#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>

// Cold figures: an operation run in a new process of this same program, so it
// meets what a user's first run meets (a fresh heap, nothing of its own warmed
// up), while the program's warm loops measure the repeated case.
//
// A program registers its operations by name; its main calls serveIfChild()
// first. run() starts the program again with the name, the child runs the
// operation once and prints what it measured, and the parent reads it back.
namespace FreshProcess {

// What one operation measured: the seconds of the part a user waits for, and
// the minor page faults taken during it.
struct Measured {
    double seconds = 0.0;
    long pageFaults = 0;
};

// The operation receives the text handed to run() (a file name, a size...).
using Operation = std::function<Measured(const std::string& argument)>;

// Registers `operation` under `name`; returns true so it can initialise a static.
bool add(const std::string& name, Operation operation);

// Times `work` and counts the page faults it takes.
Measured span(const std::function<void()>& work);

// In a child started by run(): runs the operation, prints its figures and ends
// the process. Otherwise returns at once.
void serveIfChild(int argc, char** argv);

// Starts the program anew for `name` and waits for its figures; nothing when
// the child failed.
std::optional<Measured> run(const std::string& name, const std::string& argument = {});

// A benchmark body: each iteration is one fresh process; the iteration time is
// the operation's own time (register with UseManualTime()), and the counter
// "faults" is the mean of its page faults.
void measure(benchmark::State& state, const std::string& name, const std::string& argument = {});

// The usual settings of a measure() benchmark, for BENCHMARK(...)->Apply(): its
// time in ms from five fresh processes a repetition, three repetitions, and
// their aggregates only.
void coldRuns(benchmark::internal::Benchmark* registered);

} // namespace FreshProcess

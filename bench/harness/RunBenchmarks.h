#pragma once

#include <benchmark/benchmark.h>

// What every benchmark main ends with: Google Benchmark reads its options and runs
// the benchmarks they select. Returns the program's exit status.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The main of benchmarks without a QApplication: Google Benchmark's own, after
// giving a fresh-process child (FreshProcess.h) its turn.
#include "FreshProcess.h"
#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    FreshProcess::serveIfChild(argc, argv);
    return runBenchmarks(argc, argv);
}

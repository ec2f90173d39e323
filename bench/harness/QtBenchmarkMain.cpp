// The main of benchmarks that need a QApplication: widgets, fonts and the event
// loop's objects. The offscreen platform unless QT_QPA_PLATFORM says otherwise.
// A fresh-process child (FreshProcess.h) runs under the QApplication too.
#include "FreshProcess.h"
#include "RunBenchmarks.h"

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FreshProcess::serveIfChild(argc, argv);
    return runBenchmarks(argc, argv);
}

#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include <unistd.h>

namespace {

// Work that runs without an event loop and never looks at the request.
void busyFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {}
}

// What the process does after a SIGTERM arrives, and how it must end. Each runs
// in a process of its own.
struct Case {
    const char* name;
    std::function<void(TerminationSignals&)> afterSignal;
    std::function<bool(int)> ended;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class TerminationSignalsTest : public ::testing::TestWithParam<Case> {};

TEST_P(TerminationSignalsTest, ARequestNobodyTakesUpEndsTheProcessAndATakenOneWaits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TerminationSignals termination;
            ::kill(::getpid(), SIGTERM);
            GetParam().afterSignal(termination);
            // Busy for far longer than a second: only the signal itself ends it.
            busyFor(20000);
            ::_exit(0);
        },
        GetParam().ended, "");
}

INSTANTIATE_TEST_SUITE_P(Requests, TerminationSignalsTest,
                         ::testing::Values(
                             // Start-up work holds the main thread: the signal's own action ends it.
                             Case{"BusyWithoutALoop", [](TerminationSignals&) {}, ::testing::KilledBySignal(SIGTERM)},
                             // Start-up sees the request between its steps and ends in its own time.
                             Case{"SeenBetweenSteps",
                                  [](TerminationSignals& termination) {
                                      while (!termination.requested())
                                          busyFor(10);
                                      busyFor(1500);
                                      ::_exit(3);
                                  },
                                  ::testing::ExitedWithCode(3)},
                             // The event loop delivers it; the orderly end may take longer than a second.
                             Case{"DeliveredByTheEventLoop",
                                  [](TerminationSignals& termination) {
                                      QObject::connect(&termination, &TerminationSignals::terminationRequested, [] {
                                          busyFor(1500);
                                          ::_exit(4);
                                      });
                                      for (;;)
                                          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                                  },
                                  ::testing::ExitedWithCode(4)}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace

#include "ResponseWatch.h"
#include "AgentFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// The application answers in the agent-control folder while the client waits.
TEST(ResponseWatch, AWaitEndsWhenTheResponseLandsAndNotBeforeOrOtherwise)
{
    char pattern[] = "/tmp/qly-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    ResponseWatch watch(folder, "A.response");
    ASSERT_TRUE(watch.active());

    std::thread application([&folder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Another client's answer, and a file merely made under the awaited name's
        // folder, are not it.
        AgentFiles::writeAtomically(folder / "B.response", "{}");
        AgentFiles::writeAtomically(folder / "A.request", "{}");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        AgentFiles::writeAtomically(folder / "A.response", R"({"ok":true,"output":"{}"})");
    });
    // Far longer than any look waits: it ends when the answer lands.
    const bool landed = watch.wait(std::chrono::seconds(120));
    const bool there = fs::exists(folder / "A.response");
    application.join();
    EXPECT_TRUE(landed);
    EXPECT_TRUE(there) << "the wait ended before the answer landed";

    // Nothing more lands: the wait ends at its time-out.
    EXPECT_FALSE(watch.wait(std::chrono::milliseconds(20)));
    fs::remove_all(folder);
}

} // namespace

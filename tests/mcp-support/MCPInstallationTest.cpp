#include "MCPInstallation.h"

#include "FixtureBundle.h"
#include "MCPProtocolError.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string refusal = "Use the MCP server bundled with the matching installed app.";
const std::string missingHelper = "The matching app's MCP helper is missing. Reinstall an MCP-enabled release.";

// An installed bundle with its own server (any executable stands in for it) and a
// copy of the server outside it, as a desktop extension carries one.
class MCPInstallationTest : public testing::Test {
protected:
    MCPInstallationTest()
    {
        fs::copy_file(FixtureBundle::builtStub(), fixture.server());
        fs::create_directories(extension.parent_path());
        fs::copy_file(FixtureBundle::builtStub(), extension);
    }

    static MCPInstallation check(const fs::path& self, std::vector<std::string> words, const char* cliName = "qly")
    {
        return MCPInstallation::check(self.string(), std::move(words), "dev.corvane.quillory", cliName);
    }

    // The detail of the invalid request the check refuses with.
    static std::string refused(const fs::path& self, std::vector<std::string> words, const char* cliName = "qly")
    {
        try {
            check(self, std::move(words), cliName);
        } catch (const MCPProtocolError& error) {
            EXPECT_EQ(error.kind(), MCPProtocolError::Kind::invalidRequest);
            return error.detail().value_or("");
        }
        return "served";
    }

    FixtureBundle fixture;
    const fs::path extension = fixture.root() / "extension" / "server" / "qly-mcp";
};

TEST_F(MCPInstallationTest, TheBundlesOwnServerServesWithoutHandOver)
{
    const MCPInstallation installation = check(fixture.server(), {});
    EXPECT_EQ(installation.bundle, fs::canonical(fixture.bundle()));
    EXPECT_EQ(installation.version, "7.3");
    EXPECT_FALSE(installation.handOverTo);

    // Named with --app as well, or reached through a link or a relative path.
    EXPECT_FALSE(check(fixture.server(), {"--app", fixture.bundle().string()}).handOverTo);
    const fs::path link = fixture.root() / "qly-mcp-link";
    fs::create_symlink(fixture.server(), link);
    EXPECT_FALSE(check(link, {}).handOverTo);
    EXPECT_FALSE(check(fs::relative(fixture.server()), {}).handOverTo);
}

TEST_F(MCPInstallationTest, ACopyElsewhereHandsOverToTheNamedBundlesServer)
{
    const MCPInstallation installation = check(extension, {"--app", fixture.bundle().string()});
    EXPECT_EQ(installation.handOverTo, fs::canonical(fixture.server()));
    // The path is standardised first: "." and ".." and a trailing slash are fine.
    const std::string roundabout = (fixture.root() / "extension" / ".." / "." / "Quillory.app").string() + "/";
    EXPECT_EQ(check(extension, {"--app", roundabout}).handOverTo, fs::canonical(fixture.server()));
}

TEST_F(MCPInstallationTest, RefusesOtherCommandLines)
{
    const std::string bundle = fixture.bundle().string();
    const std::vector<std::vector<std::string>> lines = {
        {"--app"}, {"--help"}, {"--app", bundle, "extra"}, {"serve"}, {"--APP", bundle}};
    for (const auto& words : lines)
        EXPECT_EQ(refused(fixture.server(), words), refusal) << testing::PrintToString(words);
    // A copy outside any bundle without --app finds no bundle above itself.
    EXPECT_EQ(refused(extension, {}), refusal);
}

TEST_F(MCPInstallationTest, RefusesBundlesThatAreNotTheApplication)
{
    FixtureBundle other({.identifier = "dev.corvane.other"});
    FixtureBundle notApp({.bundleName = "Quillory.bundle"});
    FixtureBundle upperCase({.bundleName = "Quillory.APP"});
    FixtureBundle sandboxed({.identifier = "dev.corvane.quillory.sandbox"});
    for (const fs::path& bundle :
         {other.bundle(), notApp.bundle(), upperCase.bundle(), sandboxed.bundle(), fixture.root() / "Absent.app"})
        EXPECT_EQ(refused(extension, {"--app", bundle.string()}), refusal) << bundle;

    fs::remove(fixture.bundle() / "Contents" / "Info.plist");
    EXPECT_EQ(refused(extension, {"--app", fixture.bundle().string()}), refusal);
}

TEST_F(MCPInstallationTest, AcceptsTheSandboxIdentifierOnlyForTheHalvardClient)
{
    FixtureBundle sandboxed({.identifier = "dev.corvane.quillory.sandbox"});
    fs::copy_file(FixtureBundle::builtStub(), sandboxed.helpers() / "halvard-mcp");
    EXPECT_TRUE(check(extension, {"--app", sandboxed.bundle().string()}, "halvard").handOverTo);
    EXPECT_EQ(refused(extension, {"--app", sandboxed.bundle().string()}, "qly"), refusal);
}

TEST_F(MCPInstallationTest, RefusesToHandOverToAMissingOrNonExecutableServer)
{
    fs::permissions(fixture.server(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(refused(extension, {"--app", fixture.bundle().string()}), missingHelper);
    fs::remove(fixture.server());
    EXPECT_EQ(refused(extension, {"--app", fixture.bundle().string()}), missingHelper);
    fs::create_directory(fixture.server());
    EXPECT_EQ(refused(extension, {"--app", fixture.bundle().string()}), missingHelper);
}

TEST_F(MCPInstallationTest, VersionIsOnePointZeroWithoutAShortVersionString)
{
    FixtureBundle::writeInfoPlist(fixture.bundle(), "dev.corvane.quillory", std::nullopt);
    EXPECT_EQ(check(fixture.server(), {}).version, "1.0");
}

} // namespace

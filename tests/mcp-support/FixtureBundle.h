#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A throw-away application folder for MCP server tests: Quillory.app with its
// Info.plist and the stub client at Contents/Helpers/qly, plus a home and a
// temporary folder for the programs run against it. Everything is removed with the
// fixture.
class FixtureBundle {
public:
    struct Options {
        std::string identifier = "dev.corvane.quillory";
        // None: the Info.plist has no CFBundleShortVersionString.
        std::optional<std::string> version = "7.3";
        std::string bundleName = "Quillory.app";
        // Copy the built qly-mcp to Contents/Helpers/qly-mcp.
        bool withServer = false;
    };

    FixtureBundle();
    explicit FixtureBundle(Options options);
    ~FixtureBundle();

    FixtureBundle(const FixtureBundle&) = delete;
    FixtureBundle& operator=(const FixtureBundle&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path bundle() const;
    std::filesystem::path helpers() const;
    std::filesystem::path client() const { return helpers() / "qly"; }
    std::filesystem::path server() const { return helpers() / "qly-mcp"; }
    std::filesystem::path home() const { return root_ / "home"; }
    // A TMPDIR for the server, so tests see every run folder it leaves behind.
    std::filesystem::path temporary() const { return root_ / "tmp"; }

    // The stub client's behaviour for the following runs ("echo", "fail", "bytes 10", ...).
    void setMode(const std::string& mode) const;
    // Every line the stub client logged so far, in order.
    std::vector<nlohmann::json> log() const;
    // The folders left in temporary().
    std::vector<std::filesystem::path> leftovers() const;

    // The built programs under test.
    static std::filesystem::path builtServer();
    static std::filesystem::path builtStub();
    static void writeInfoPlist(const std::filesystem::path& bundle, const std::string& identifier,
                               const std::optional<std::string>& version);

private:
    std::filesystem::path root_;
    Options options_;
};

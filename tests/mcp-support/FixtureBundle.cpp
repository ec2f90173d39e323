#include "FixtureBundle.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

FixtureBundle::FixtureBundle()
    : FixtureBundle(Options{})
{
}

FixtureBundle::FixtureBundle(Options options)
    : options_(std::move(options))
{
    std::string pattern = (fs::temp_directory_path() / "mcp-fixture-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Could not create a fixture folder");
    root_ = pattern;
    fs::create_directories(helpers());
    fs::create_directories(home());
    fs::create_directories(temporary());
    writeInfoPlist(bundle(), options_.identifier, options_.version);
    fs::copy_file(builtStub(), client());
    if (options_.withServer)
        fs::copy_file(builtServer(), server());
}

FixtureBundle::~FixtureBundle()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

fs::path FixtureBundle::bundle() const
{
    return root_ / options_.bundleName;
}

fs::path FixtureBundle::helpers() const
{
    return bundle() / "Contents" / "Helpers";
}

void FixtureBundle::setMode(const std::string& mode) const
{
    std::ofstream(helpers() / "qly.mode") << mode << "\n";
}

std::vector<nlohmann::json> FixtureBundle::log() const
{
    std::vector<nlohmann::json> entries;
    std::ifstream in(helpers() / "qly.log");
    for (std::string line; std::getline(in, line);)
        entries.push_back(nlohmann::json::parse(line));
    return entries;
}

std::vector<fs::path> FixtureBundle::leftovers() const
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temporary()))
        found.push_back(entry.path());
    return found;
}

fs::path FixtureBundle::builtServer()
{
    return QLY_MCP_PATH;
}

fs::path FixtureBundle::builtStub()
{
    return STUB_QLY_PATH;
}

void FixtureBundle::writeInfoPlist(const fs::path& bundle, const std::string& identifier,
                                   const std::optional<std::string>& version)
{
    fs::create_directories(bundle / "Contents");
    std::ofstream plist(bundle / "Contents" / "Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          << "\t<key>CFBundleIdentifier</key>\n\t<string>" << identifier << "</string>\n";
    if (version)
        plist << "\t<key>CFBundleShortVersionString</key>\n\t<string>" << *version << "</string>\n";
    plist << "</dict>\n</plist>\n";
}

#pragma once

#include "AgentFiles.h"
#include "AgentRecords.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// A temporary folder with an application folder in it ("Quillory.app" with an
// Info.plist), for the client's tests.
class CliFixture {
public:
    CliFixture()
    {
        root = std::filesystem::temp_directory_path() / ("qly-test-" + AgentFiles::randomUuidText());
        std::filesystem::create_directories(root);
        root = std::filesystem::canonical(root);
        bundle = makeBundle(root / "Quillory.app");
    }
    ~CliFixture() { std::filesystem::remove_all(root); }
    CliFixture(const CliFixture&) = delete;
    CliFixture& operator=(const CliFixture&) = delete;

    static constexpr const char* identifier = "dev.corvane.quillory";

    std::filesystem::path makeBundle(const std::filesystem::path& folder) const
    {
        std::filesystem::create_directories(folder / "Contents" / "MacOS");
        std::filesystem::create_directories(folder / "Contents" / "Helpers");
        std::ofstream(folder / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>"
            << identifier << "</string><key>CFBundleExecutable</key><string>Quillory</string></dict></plist>";
        return folder;
    }

    // A connection record for `bundle` that every check accepts, given a live pid.
    AgentConnection connection(pid_t pid) const
    {
        return AgentConnection{1, static_cast<std::int32_t>(pid), bundle.string(), std::string(72, 'T')};
    }

    static void writeFile(const std::filesystem::path& file, const std::string& bytes, mode_t mode = 0600)
    {
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::remove(file);
        std::ofstream(file, std::ios::binary) << bytes;
        ::chmod(file.c_str(), mode);
    }

    std::filesystem::path root;
    std::filesystem::path bundle;
};

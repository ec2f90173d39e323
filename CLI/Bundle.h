#pragma once

#include <filesystem>
#include <optional>
#include <string>

// An application folder ("X.app") as the helpers see it: its path and the entries
// of Contents/Info.plist they use.
struct Bundle {
    // Absolute, symbolic links resolved, no trailing slash.
    std::string path;
    std::string identifier;
    // CFBundleExecutable; empty when the property list names none.
    std::string executable;

    std::filesystem::path executablePath() const
    {
        return std::filesystem::path(path) / "Contents" / "MacOS" / executable;
    }
};

namespace BundleLookup {

// The bundle at `folder` when it is a folder named "*.app" whose Contents/Info.plist
// has a string CFBundleIdentifier; `folder` must already be resolved.
std::optional<Bundle> open(const std::filesystem::path& folder);

// The bundle a helper program belongs to: `argv0` made absolute against
// `workingDirectory`, dot segments removed, symbolic links resolved, then three
// components up (program, Helpers, Contents). A bare name was found on the
// search path, so the program the system started stands for it (a link on the
// PATH leads to the bundle).
std::optional<Bundle> forHelper(const std::string& argv0, const std::filesystem::path& workingDirectory);

// The bundle whose Contents/MacOS/ holds `executable` (a resolved path), if any.
std::optional<Bundle> forExecutable(const std::filesystem::path& executable);

} // namespace BundleLookup

#include "Bundle.h"

#include "Paths.h"
#include "PropertyList.h"

#include <climits>
#include <cstdlib>

namespace BundleLookup {

namespace {

std::optional<std::filesystem::path> resolved(const std::filesystem::path& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::filesystem::path(buffer);
}

} // namespace

std::optional<Bundle> open(const std::filesystem::path& folder)
{
    if (folder.extension() != ".app")
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    const auto info = PropertyList::read(folder / "Contents" / "Info.plist");
    const auto* root = std::get_if<PropertyList::Value>(&info);
    if (!root)
        return std::nullopt;
    auto identifier = PropertyList::string(*root, "CFBundleIdentifier");
    if (!identifier)
        return std::nullopt;
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return Bundle{std::move(path), std::move(*identifier),
                  PropertyList::string(*root, "CFBundleExecutable").value_or(std::string())};
}

std::optional<Bundle> forHelper(const std::string& argv0, const std::filesystem::path& workingDirectory)
{
    if (argv0.empty())
        return std::nullopt;
    std::filesystem::path program = Paths::startedProgram(argv0);
    if (program.is_relative())
        program = workingDirectory / program;
    const auto real = resolved(program.lexically_normal());
    if (!real)
        return std::nullopt;
    const std::filesystem::path folder = real->parent_path().parent_path().parent_path();
    return open(folder);
}

std::optional<Bundle> forExecutable(const std::filesystem::path& executable)
{
    const std::filesystem::path macOS = executable.parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    const auto folder = resolved(contents.parent_path());
    if (!folder)
        return std::nullopt;
    return open(*folder);
}

} // namespace BundleLookup

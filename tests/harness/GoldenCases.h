#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The names of the recorded cases under `folder`, one folder each, sorted so
// that the tests come out in the same order everywhere.
inline std::vector<std::string> goldenCaseNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_directory())
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

// A script text handed to qly as a file: at most 1,000,000 bytes of UTF-8.
namespace ScriptFileReader {

inline constexpr std::size_t maxBytes = 1'000'000;

struct Refusal {
    std::string message;
};

// Reads `file` (relative to the working directory) with a bounded read, so a
// device, a pipe or a growing file cannot make the client read without end. A
// file that changed while it was read is refused. `afterEachPiece` runs after
// each piece read: a test seam for a file that changes meanwhile.
std::variant<std::string, Refusal> read(const std::filesystem::path& file,
                                        const std::function<void()>& afterEachPiece = {});

} // namespace ScriptFileReader

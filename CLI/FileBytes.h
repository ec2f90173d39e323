#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace FileBytes {

// The bytes of `file`, or none when it cannot be opened or read or holds more
// than `limit` bytes. Opened non-blocking, so a FIFO cannot stall the reader.
std::optional<std::string> read(const std::filesystem::path& file, std::size_t limit);

} // namespace FileBytes

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace FileBytes {

// The bytes of the regular file `file`, or none when it cannot be opened or read,
// holds more than `limit` bytes or is anything else (a link, a FIFO, a device),
// which is never waited on.
std::optional<std::string> read(const std::filesystem::path& file, std::size_t limit);

} // namespace FileBytes

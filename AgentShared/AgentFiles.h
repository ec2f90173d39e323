#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The agent-control folder and the files in it, as both programs name and write them.
namespace AgentFiles {

inline constexpr std::string_view connectionFileName = "connection.json";
inline constexpr std::string_view requestExtension = "request";
inline constexpr std::string_view responseExtension = "response";

// Largest request file either side accepts, in bytes.
inline constexpr std::size_t maxRequestSize = 1'050'000;

// "Quillory/AgentControl" inside an Application Support folder.
std::filesystem::path directory(const std::filesystem::path& applicationSupport);

// A fresh random UUID in its canonical upper-case text form.
std::string randomUuidText();

// Whether `text` is a UUID's 36-character text, hexadecimal digits in either case.
bool isUuidText(std::string_view text);

// For "<UUID>.request" (the UUID in either case): the UUID text as written.
// None for any other name, including an upper-case extension.
std::optional<std::string> requestUuid(std::string_view fileName);

// Writes `bytes` to `file` atomically: a new temporary file beside it, created
// with mode 0600 so no other user can ever open it, written and renamed over
// `file`. On failure nothing is left behind and the error says why.
std::error_code writeAtomically(const std::filesystem::path& file, std::string_view bytes);

// Reads the opened file behind `fd` to its end, but never more than one byte past
// `limit`: none when a read fails or the file holds more than `limit` bytes (it
// may have grown since it was checked).
std::optional<std::string> readAtMost(int fd, std::size_t limit);

} // namespace AgentFiles

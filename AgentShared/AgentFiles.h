#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The agent-control folder and the files in it, as both programs name, write and
// read them; qly writes and reads a user's files the same way.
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

// Who may read a file writeAtomically writes.
enum class Access {
    // Mode 0600, set on the open file, so neither a umask nor a replaced file's
    // looser bits can widen it.
    ownerOnly,
    // The user's default for a new file, 0666 less the umask: a file the user
    // named, such as a script's exported text. It is also flushed to disk before
    // it takes its place, since the user keeps it.
    userDefault,
};

// What writeAtomically does where a file of that name already is.
enum class Existing { replace, keep };

// Writes `bytes` to `file` atomically: a new temporary file beside it, written
// and renamed into place, so a reader sees the old file or the whole new one. With Existing::keep the rename takes no
// file's place and fails with EEXIST instead. On failure nothing is left behind and the error says why.
std::error_code writeAtomically(const std::filesystem::path& file, std::string_view bytes,
                                Access access = Access::ownerOnly, Existing existing = Existing::replace);

// Reads the opened file behind `fd` to its end, but never more than one byte past
// `limit`, straight into a buffer of the file's size where it tells one, so a
// reply of megabytes is neither copied nor moved as it grows. None when a read
// fails (errno says why) or the file holds more than `limit` bytes (errno is
// EFBIG; it may have grown since it was checked). `afterEachRead` runs after each
// read that gave bytes: a test seam for a file that changes meanwhile.
std::optional<std::string> readAtMost(int fd, std::size_t limit, const std::function<void()>& afterEachRead = {});

// The bytes of the regular file `file`, or none when it cannot be opened or read,
// holds more than `limit` bytes or is anything else (a link, a FIFO, a device),
// which is never waited on.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t limit);

} // namespace AgentFiles

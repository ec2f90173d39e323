#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// The user name and password for a sync server, kept in one file of the
// configuration folder ("sync-credentials"): the user name on the first line,
// the password on the second. The file must be a regular file of this user that
// nobody else may read or change (0600); any other file is refused before it is
// read, so a password others could see is never sent. No Qt.
struct SyncCredentials {
    std::string user;
    std::string password;

    static constexpr std::string_view fileName = "sync-credentials";

    // Why credentials cannot be used. what() is a sentence naming the file, never
    // its contents.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Reads and checks `file`. Throws Error.
    static SyncCredentials read(const std::filesystem::path& file);
    // Replaces `file` with these credentials, owner-only. Throws Error.
    void write(const std::filesystem::path& file) const;
    // From the two lines of `text` (a final line break is allowed). Throws Error
    // for an empty user name, one with a colon (Basic authentication cannot carry
    // it), a missing password or more lines.
    static SyncCredentials parse(std::string_view text);
};

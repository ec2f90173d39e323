#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// Tells the client when a file of one name lands in a folder (moved in, or
// closed after writing), so a response is read as soon as the application has
// written it instead of at the next look. Without inotify it is inactive and the
// client only looks at its fixed times.
class ResponseWatch {
public:
    ResponseWatch(const std::filesystem::path& folder, std::string name);
    ~ResponseWatch();
    ResponseWatch(const ResponseWatch&) = delete;
    ResponseWatch& operator=(const ResponseWatch&) = delete;

    bool active() const { return fd_ >= 0; }
    // Waits until the file lands or `timeout` has passed on the monotonic clock;
    // true when it landed (or the watch lost track of events and it may have).
    bool wait(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::string name_;
};

#pragma once

#include "MessageSink.h"

#include <functional>
#include <mutex>
#include <string_view>

// Newline-delimited messages over two file descriptors (standard input and output
// for the server). Both are put in non-blocking mode while the transport runs and
// get their old flags back when it ends; a read or write that would block waits for
// the descriptor for at most 10 ms and tries again.
class StdioTransport : public MessageSink {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    StdioTransport(int input = 0, int output = 1);
    ~StdioTransport() override;

    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    // Switches both descriptors to non-blocking mode; throws std::system_error when
    // that fails.
    void start();

    // Reads chunks of up to 4096 bytes and hands each complete, non-empty line to
    // `handle`, in order, on the calling thread. Returns at the end of input or at
    // a read error; an unfinished last line is dropped.
    void readUntilEnd(const LineHandler& handle);

    // Puts the descriptors' flags back as they were before start().
    void restore();

    // Writes the message and its line feed whole before any other message starts. A
    // write that fails for another reason than blocking loses the message.
    void send(const nlohmann::json& message) override;

private:
    const int input_;
    const int output_;
    int inputFlags_ = -1;
    int outputFlags_ = -1;
    std::mutex writing_;
};

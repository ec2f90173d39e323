#pragma once

#include "MessageSink.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Newline-delimited messages over two file descriptors (standard input and output
// for the server). Both are put in non-blocking mode while the transport runs and
// get their old flags back when it ends.
//
// The reader sleeps until input arrives. A message goes out at once as far as the
// descriptor takes it without blocking; the rest, and every message after it, is
// written by a thread of its own, in the order they were sent. So a client that
// does not read what it was sent never holds up the reader: the end of its input
// is seen at once. What is still unwritten then goes out while the client takes
// it (finishWriting), and is abandoned with the conversation once it stops.
class StdioTransport : public MessageSink {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    // Unwritten messages beyond this many bytes make the reader wait before it
    // takes more input (or until the input ends), so a client that never reads
    // cannot make the server hold without bound.
    static constexpr std::size_t unwrittenLimit = 16u << 20;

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

    // Waits while the messages sent so far are written, for as long as the
    // descriptor keeps taking them: returns when all are written, or once no byte
    // could be written for `stall`, so a client that reads slowly still gets every
    // line whole and one that never reads holds the end for `stall` at most.
    void finishWriting(std::chrono::milliseconds stall);

    // Stops writing (what is unwritten is dropped, and so is every message sent
    // until the next start()) and puts the descriptors' flags back as they were
    // before start().
    void restore();

    // Queues the message and its line feed; each is written whole before the next
    // one starts. A write that fails for another reason than blocking loses the
    // message.
    void send(const nlohmann::json& message) override;

private:
    void write();
    void stopWriting();
    // Waits while too much is unwritten; false when the input ended meanwhile.
    bool roomForMore();

    const int input_;
    const int output_;
    int inputFlags_ = -1;
    int outputFlags_ = -1;

    std::mutex mutex_;
    std::condition_variable queued_;
    // Signalled whenever bytes were written or a message was finished with.
    std::condition_variable progressed_;
    std::deque<std::string> unwritten_;
    // The bytes of the queued messages and of the one the writer holds.
    std::size_t unwrittenBytes_ = 0;
    std::uint64_t writtenBytes_ = 0;
    // A message is being written (by the sender or the writer): the next waits.
    bool writing_ = false;
    bool stopping_ = false;
    // Wakes the writer from waiting for its descriptor, and the reader from
    // waiting for room.
    int writerWake_ = -1;
    int readerWake_ = -1;
    std::thread writer_;
};

#include "StdioTransport.h"

#include "JsonRpcMessage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

using nlohmann::json;

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (ends[0] >= 0)
            ::close(ends[0]);
        ends[0] = -1;
    }
    void closeWrite()
    {
        if (ends[1] >= 0)
            ::close(ends[1]);
        ends[1] = -1;
    }
    int read() const { return ends[0]; }
    int write() const { return ends[1]; }
    int ends[2] = {-1, -1};
};

void writeAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(StdioTransport, ReadsLinesInOrderUntilTheEndAndDropsAnUnfinishedOne)
{
    Pipe input, output;
    StdioTransport transport(input.read(), output.write());
    transport.start();
    std::thread client([&] {
        writeAll(input.write(), "{\"a\":1}\n\n{\"b\"");
        // The reader waits for more instead of failing on a read that would block.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeAll(input.write(), ":2}\r\ntail without end");
        input.closeWrite();
    });
    std::vector<std::string> lines;
    transport.readUntilEnd([&lines](std::string_view line) { lines.emplace_back(line); });
    client.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}\r"}));
}

TEST(StdioTransport, RestoresTheDescriptorFlagsEvenWhenBothShareOneFile)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int before = ::fcntl(pair[0], F_GETFL);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    {
        StdioTransport transport(pair[0], pair[0]);
        transport.start();
        EXPECT_NE(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
        transport.restore();
        EXPECT_EQ(::fcntl(pair[0], F_GETFL), before);
        transport.start();
    }
    EXPECT_EQ(::fcntl(pair[0], F_GETFL), before) << "the destructor restores too";
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(StdioTransport, StartFailsOnAClosedDescriptor)
{
    Pipe output;
    StdioTransport transport(1000, output.write());
    EXPECT_THROW(transport.start(), std::system_error);
}

TEST(StdioTransport, WritesEveryMessageWholeWhileSeveralThreadsSend)
{
    Pipe output;
    StdioTransport transport(0, output.write());
    // Only the output side is used here; start() would also change standard input.
    ASSERT_EQ(::fcntl(output.write(), F_SETFL, ::fcntl(output.write(), F_GETFL) | O_NONBLOCK), 0);

    // Messages far larger than the pipe's buffer, so every write is cut into parts.
    constexpr int perThread = 6;
    const std::string big(200'000, 'x');
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                transport.send(json{{"id", t * 100 + i}, {"text", big + "/" + std::to_string(t)}});
        });
    }
    std::string received;
    char chunk[4096];
    std::size_t lines = 0;
    while (lines < 3 * perThread) {
        const ssize_t got = ::read(output.read(), chunk, sizeof chunk);
        ASSERT_GT(got, 0);
        received.append(chunk, static_cast<std::size_t>(got));
        lines = static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n'));
    }
    for (auto& sender : senders)
        sender.join();

    std::size_t start = 0;
    for (std::size_t n = 0; n < lines; ++n) {
        const std::size_t end = received.find('\n', start);
        const json message = json::parse(received.substr(start, end - start));
        const int t = message.at("id").get<int>() / 100;
        EXPECT_EQ(message.at("text"), big + "/" + std::to_string(t));
        start = end + 1;
    }
}

// The writer finishes the message it holds just as the transport stops: its
// bytes leave the count once, so a transport started again takes its input
// instead of waiting as if megabytes were still unwritten.
TEST(StdioTransport, StartsAgainWithNothingUnwrittenAfterStoppingMidWrite)
{
    const std::string text(20'000, 'x');
    for (int round = 0; round < 5; ++round) {
        Pipe input, output;
        ASSERT_GE(::fcntl(output.write(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
        // Once the messages wait, a reader faster than the writer: the transport
        // stops while the writer is in the middle of writing one.
        std::atomic<bool> reading{false};
        std::atomic<int> reads{0};
        std::thread reader([&] {
            while (!reading)
                std::this_thread::yield();
            std::vector<char> chunk(1 << 20);
            while (::read(output.read(), chunk.data(), chunk.size()) > 0)
                ++reads;
        });
        {
            StdioTransport transport(input.read(), output.write());
            transport.start();
            // Far more than the pipe holds.
            for (int i = 0; i < 300; ++i)
                transport.send(json{{"id", i}, {"text", text}});
            reading = true;
            while (reads < 2)
                std::this_thread::yield();
            transport.restore();

            transport.start();
            writeAll(input.write(), "{\"a\":1}\n");
            input.closeWrite();
            std::vector<std::string> lines;
            transport.readUntilEnd([&lines](std::string_view line) { lines.emplace_back(line); });
            EXPECT_EQ(lines, std::vector<std::string>{"{\"a\":1}"}) << "round " << round;
        }
        output.closeWrite();
        reader.join();
    }
}

// At the end of input the messages already sent still go out whole while the
// client takes them, however slowly, and the wait ends soon after it stops.
TEST(StdioTransport, FinishesWritingWhileTheClientReadsAndNoLongerThanItStalls)
{
    Pipe output;
    StdioTransport transport(0, output.write());
    ASSERT_EQ(::fcntl(output.write(), F_SETFL, ::fcntl(output.write(), F_GETFL) | O_NONBLOCK), 0);
    const std::string big(50'000, 'y');
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        const json message{{"id", i}, {"text", big}};
        transport.send(message);
        expected += JsonRpcMessage::text(message) + "\n";
    }
    std::string received;
    std::thread client([&] {
        char chunk[4096];
        for (;;) {
            // Slower than the stall between most reads, never for as long.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const ssize_t got = ::read(output.read(), chunk, sizeof chunk);
            if (got <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(got));
            if (received.size() == expected.size())
                break;
        }
    });
    transport.finishWriting(std::chrono::milliseconds(200));
    client.join();
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";

    // Nobody reads now: the wait ends after the stall, with the pipe full.
    for (int i = 0; i < 20; ++i)
        transport.send(json{{"id", i}, {"text", big}});
    const auto start = std::chrono::steady_clock::now();
    transport.finishWriting(std::chrono::milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(StdioTransport, LosesOnlyTheMessageWhenTheReaderIsGone)
{
    ::signal(SIGPIPE, SIG_IGN);
    Pipe output;
    StdioTransport transport(0, output.write());
    output.closeRead();
    transport.send(json{{"id", 1}});
    SUCCEED() << "no crash, no hang";
}

} // namespace

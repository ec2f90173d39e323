#include "LineFramer.h"

#include <gtest/gtest.h>

namespace {

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::size_t pending;
};

void PrintTo(const FramingCase& row, std::ostream* out)
{
    *out << row.name;
}

class LineFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(LineFraming, CutsTheStreamAtLineFeeds)
{
    LineFramer framer;
    std::vector<std::string> lines;
    for (const std::string& chunk : GetParam().chunks) {
        for (std::string& line : framer.feed(chunk))
            lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(framer.pendingBytes(), GetParam().pending);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, LineFraming,
    testing::Values(
        FramingCase{"OneLine", {"{}\n"}, {"{}"}, 0}, FramingCase{"TwoInOneChunk", {"a\nb\n"}, {"a", "b"}, 0},
        FramingCase{"SplitOverChunks", {"{\"jsonrpc\"", ":\"2.0\"", "}\nnext"}, {"{\"jsonrpc\":\"2.0\"}"}, 4},
        FramingCase{"EmptyLinesSkipped", {"\n\na\n\n", "\nb\n"}, {"a", "b"}, 0},
        FramingCase{"CarriageReturnKept", {"a\r\n\r\n"}, {"a\r", "\r"}, 0},
        FramingCase{"LineFeedAlone", {"abc", "\n"}, {"abc"}, 0}, FramingCase{"UnfinishedTail", {"a\nbc"}, {"a"}, 2},
        FramingCase{"LongLine",
                    {std::string(10000, 'x'), std::string(10000, 'y') + "\n"},
                    {std::string(10000, 'x') + std::string(10000, 'y')},
                    0}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace

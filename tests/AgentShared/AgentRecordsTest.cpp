/*
 * Tests the agent record codecs: connection, request and response records to and from JSON text,
 * the strict request decoder, number ranges, a nesting limit, an in-place response decoder, and a
 * response-file check that passes output on in pieces. It also tests AgentCommand::failure and
 * AgentJson::reply. responseTexts supplies one shared, ordered set of response texts, and both the
 * in-place path and the file path are compared with decodeResponse on every entry. responseFile
 * puts a text into an in-memory file. passedOn then runs checkResponseFile on it and streams only
 * the application form through passResponseOutput, falling back to decodeResponse for any other
 * form.
 */
#include "AgentRecords.h"
#include "AgentJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using nlohmann::json;

TEST(AgentRecords, RecordsEncodeInTheirOrderWithEscapedSlashes)
{
    // Members come out in field order and every '/' is written as '\/'.
    EXPECT_EQ(encode(AgentConnection{1, 4242, "/Applications/X.app", std::string(72, 'A')}),
              R"({"version":1,"processID":4242,"appPath":"\/Applications\/X.app","token":")" + std::string(72, 'A')
                  + R"("})");
    EXPECT_EQ(encode(AgentRequest{"t", {"updates", "status"}}), R"({"token":"t","arguments":["updates","status"]})");
    // The output member is itself JSON text encoded as a string, so its '\/' becomes '\\\/'.
    EXPECT_EQ(encode(AgentResponse{true, R"({"a":"b\/c"})"}), R"({"ok":true,"output":"{\"a\":\"b\\\/c\"}"})");
    // An argument that is not valid UTF-8 makes encode give nullopt rather than text.
    EXPECT_EQ(encode(AgentRequest{"t", {"\xff"}}), std::nullopt);
}

TEST(AgentRecords, AConnectionFileForABundleDecodesToThePlainPath)
{
    const AgentConnection written{1, 77, "/Applications/X.app", "token-token-token-token-token-token"};
    // The encoded '\/' must decode back to the plain slashes of the written path.
    EXPECT_EQ(decodeConnection(*encode(written)), written);
}

// decodes tells whether the text must decode. Every case that decodes must give token "t" with
// arguments "scripts" and "list".
struct DecodeCase {
    const char* name;
    const char* text;
    bool decodes;
};

class RequestDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(RequestDecoding, FollowsTheStrictRule)
{
    const auto request = decodeRequest(GetParam().text);
    EXPECT_EQ(request.has_value(), GetParam().decodes);
    if (request) {
        EXPECT_EQ(*request, (AgentRequest{"t", {"scripts", "list"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RequestDecoding,
    testing::Values(DecodeCase{"TableOrder", R"({"token":"t","arguments":["scripts","list"]})", true},
                    DecodeCase{"OtherOrder", R"({"arguments":["scripts","list"],"token":"t"})", true},
                    DecodeCase{"ExtraMember", R"({"x":[1,{}],"token":"t","arguments":["scripts","list"]})", true},
                    DecodeCase{"PlainAndEscapedSlash", R"({"token":"t","arguments":["scripts","list"],"p":"a\/b/c"})",
                               true},
                    DecodeCase{"MissingArguments", R"({"token":"t"})", false},
                    DecodeCase{"NumberAmongArguments", R"({"token":"t","arguments":["scripts",1]})", false},
                    DecodeCase{"TokenNotAString", R"({"token":1,"arguments":[]})", false},
                    DecodeCase{"ArgumentsNotAnArray", R"({"token":"t","arguments":"scripts"})", false},
                    DecodeCase{"TopLevelArray", R"([])", false}, DecodeCase{"Scalar", R"("t")", false},
                    DecodeCase{"TrailingGarbage", R"({"token":"t","arguments":[]} x)", false},
                    DecodeCase{"InvalidUtf8", "{\"token\":\"\xff\",\"arguments\":[]}", false},
                    DecodeCase{"Empty", "", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AgentRecords, ConnectionNumbersMustFitTheirFields)
{
    const auto connection = [](const std::string& version, const std::string& pid) {
        return decodeConnection(R"({"version":)" + version + R"(,"processID":)" + pid
                                + R"(,"appPath":"\/a.app","token":"t"})");
    };
    // processID must fit a signed 32-bit integer: 2147483647 and -2147483648 pass, and 2147483648
    // fails. A fractional form such as 12.0 or a quoted number is refused even when its value
    // would fit.
    EXPECT_TRUE(connection("1", "2147483647"));
    EXPECT_TRUE(connection("1", "-2147483648"));
    EXPECT_FALSE(connection("1", "4294967296"));
    EXPECT_FALSE(connection("1", "2147483648"));
    EXPECT_FALSE(connection("1", "12.0"));
    EXPECT_FALSE(connection("1", "\"12\""));
    EXPECT_FALSE(connection("18446744073709551615", "1"));
    EXPECT_EQ(connection("7", "1")->version, 7); // the reader judges the version, not the decoder
}

TEST(AgentRecords, DeepNestingIsRefusedWhileParsing)
{
    // Each side has 500'000 brackets, so the deep text is refused. Twenty levels are still
    // accepted.
    const std::string deep = R"({"token":"t","arguments":[],"x":)" + std::string(500'000, '[')
                             + std::string(500'000, ']') + "}";
    EXPECT_FALSE(decodeRequest(deep));
    const std::string shallow = R"({"token":"t","arguments":["scripts","list"],"x":)" + std::string(20, '[')
                                + std::string(20, ']') + "}";
    EXPECT_TRUE(decodeRequest(shallow));
}

TEST(AgentRecords, ResponsesDecodeOnlyWithBothMembers)
{
    // Member order is free. ok must be a boolean, and both members must be present.
    EXPECT_EQ(decodeResponse(R"({"output":"{}","ok":false})"), (AgentResponse{false, "{}"}));
    EXPECT_FALSE(decodeResponse(R"({"ok":1,"output":"{}"})"));
    EXPECT_FALSE(decodeResponse(R"({"ok":true})"));
}

// The client decodes a reply in its own bytes; it must judge every text exactly as
// the full decoding does.
// Responses in the application's form (the first five), in other forms the
// parser accepts (the next five), and refused ones.
const std::vector<std::string>& responseTexts()
{
    // The order matters: callers treat indexes 0–4 as the application form, 0–9 as decodable and
    // the rest as refused. The refused texts hold lone or mismatched surrogate escapes, bad or
    // short escapes, raw control bytes, cut or invalid byte sequences, and text after or missing
    // at the end. The NUL case gives an explicit length of 27 so the embedded zero byte is kept.
    static const std::vector<std::string> texts = {
        R"({"ok":true,"output":"{\"title\":\"a\/b\"}"})",
        R"({"ok":false,"output":"{\"error\":\"No.\"}"})",
        R"({"ok":true,"output":""})",
        R"({"ok":true,"output":"\b\f\n\r\t\\\/\" \u0000\u00e9\u20AC\ud83c\udfa4"})",
        "{\"ok\":true,\"output\":\"caf\xC3\xA9 \xF0\x9F\x8E\xA4\"} \r\n\t",
        // Not the application's form: judged by the parser.
        R"({"output":"x","ok":true})",
        R"({ "ok":true,"output":"x"})",
        R"({"ok":true,"output":"x","extra":[1,{"a":null}]})",
        R"({"ok":true,"output":"x","output":"y"})",
        "\xEF\xBB\xBF{\"ok\":true,\"output\":\"x\"}",
        // Refused.
        R"({"ok":true,"output":"\ud83c"})",
        R"({"ok":true,"output":"\udfa4"})",
        R"({"ok":true,"output":"\ud83c\u0041"})",
        R"({"ok":true,"output":"\x"})",
        R"({"ok":true,"output":"\u00G0"})",
        R"({"ok":true,"output":"\u00e"})",
        "{\"ok\":true,\"output\":\"tab\there\"}",
        "{\"ok\":true,\"output\":\"\xC3\"}",
        "{\"ok\":true,\"output\":\"\xED\xA0\x80\"}",
        "{\"ok\":true,\"output\":\"\xC0\xAF\"}",
        std::string("{\"ok\":true,\"output\":\"nul\0\"}", 27),
        R"({"ok":true,"output":"x"}x)",
        R"({"ok":true,"output":"x"},)",
        R"({"ok":true,"output":"x")",
        R"({"ok":true,"output":"x\"})",
        R"({"ok":true,"output":)",
    };
    return texts;
}

TEST(AgentRecords, ResponsesDecodedInPlaceAreJudgedAsTheFullDecodingJudgesThem)
{
    const std::vector<std::string>& texts = responseTexts();
    for (const std::string& text : texts) {
        const std::optional<AgentResponse> full = decodeResponse(text);
        EXPECT_EQ(decodeResponseInPlace(text), full) << text;
        // The entry's index comes from its address within the vector.
        if (&text - texts.data() < 10) {
            EXPECT_TRUE(full.has_value()) << text;
        } else {
            EXPECT_FALSE(full.has_value()) << text;
        }
    }
    // A surrogate-pair escape must join into one four-byte UTF-8 sequence, and '\/' must become
    // '/'.
    EXPECT_EQ(decodeResponseInPlace(R"({"ok":true,"output":"\ud83c\udfa4 \u00e9\/"})")->output,
              "\xF0\x9F\x8E\xA4 \xC3\xA9/");
}

// A response file holding `text`.
int responseFile(const std::string& text)
{
    // The descriptor stays open for the caller, which closes it.
    const int fd = ::memfd_create("response", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return fd;
}

// What the client prints of a response file: the output passed on from the file
// when it is in the application's form, else the full decoding of its text.
std::optional<AgentResponse> passedOn(int fd, const std::string& text, std::vector<bool>* lastMarks = nullptr)
{
    // The limit is 64u << 20, 64 MiB, far above any text here. Only a file the check can read may
    // be passed on.
    const ResponseFileCheck check = checkResponseFile(fd, 64u << 20);
    EXPECT_NE(check.form, ResponseFileCheck::Form::unreadable) << text;
    if (check.form != ResponseFileCheck::Form::application)
        return decodeResponse(text);
    AgentResponse response{check.output.ok, {}};
    // Each piece may be at most responsePieceSize. lastMarks records every last flag so the caller
    // can check how the pieces end.
    const bool passed = passResponseOutput(fd, check.output, [&](std::string_view piece, bool last) {
        EXPECT_LE(piece.size(), responsePieceSize);
        response.output += piece;
        if (lastMarks)
            lastMarks->push_back(last);
        return true;
    });
    EXPECT_TRUE(passed) << text;
    return response;
}

TEST(AgentRecords, AResponseFileCheckedAndPassedOnInPiecesGivesWhatTheFullDecodingGives)
{
    const auto& texts = responseTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int fd = responseFile(texts[i]);
        // Only the first five texts may be recognised as the application form.
        EXPECT_EQ(checkResponseFile(fd, 64u << 20).form == ResponseFileCheck::Form::application, i < 5) << texts[i];
        EXPECT_EQ(passedOn(fd, texts[i]), decodeResponse(texts[i])) << texts[i];
        ::close(fd);
    }

    // Every escape and sequence, whole or cut, at every place around the first
    // piece's end, and the object's end and the white space after it there too.
    const std::vector<std::string> tails = {
        R"(\ud83c\udfa4 \u00e9\/\\\"\n)",
        "caf\\u00e9 \xF0\x9F\x8E\xA4 \xE2\x82\xAC",
        R"(\ud83c\u0041)",
        R"(\udfa4)",
        "\xF0\x9F\x8E",
        R"(\x)",
    };
    for (const std::string& tail : tails) {
        // The prefix {"ok":false,"output":" is 22 bytes, so pad − 22 'a's make the tail start at
        // offset pad. That offset sweeps from responsePieceSize − 24 to responsePieceSize + 1,
        // across the first piece's end.
        for (std::size_t pad = responsePieceSize - 24; pad < responsePieceSize + 2; ++pad) {
            // The endings are a proper close, a close with trailing white space, a close with
            // trailing garbage, and an unclosed object.
            for (const char* end : {R"("})", "\"} \r\n", R"("}x)", R"(")"}) {
                const std::string text = R"({"ok":false,"output":")" + std::string(pad - 22, 'a') + tail + end;
                const int fd = responseFile(text);
                std::vector<bool> lastMarks;
                EXPECT_EQ(passedOn(fd, text, &lastMarks), decodeResponse(text)) << pad << " " << tail << end;
                // Whenever pieces were given, exactly one is marked last, and it is the final one.
                if (!lastMarks.empty()) {
                    EXPECT_TRUE(lastMarks.back());
                    EXPECT_EQ(std::count(lastMarks.begin(), lastMarks.end(), true), 1);
                }
                ::close(fd);
            }
        }
    }
}

TEST(AgentRecords, AResponseFileOverTheLimitOrChangedSinceItsCheckIsNotPassedOn)
{
    // The output runs from offset 21, just after {"ok":true,"output":", to size − 2, just before
    // the closing quote and brace. Its length is size − 23, which is 3 × responsePieceSize.
    const std::string text = R"({"ok":true,"output":")" + std::string(3 * responsePieceSize, 'a') + R"("})";
    const int fd = responseFile(text);
    // A limit one byte short of the file makes it unreadable.
    EXPECT_EQ(checkResponseFile(fd, text.size() - 1).form, ResponseFileCheck::Form::unreadable);
    const ResponseFileCheck check = checkResponseFile(fd, text.size());
    ASSERT_EQ(check.form, ResponseFileCheck::Form::application);
    EXPECT_EQ(check.output, (ResponseOutputInFile{true, 21, text.size() - 2}));

    // A quote, a cut escape or a control character where the check saw none: the
    // output stops before the piece that holds it.
    for (const std::string changed : {"\"", "\\", "\x01"}) {
        // The byte is overwritten 10 bytes before the end, after the check already gave its
        // offsets.
        ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), static_cast<off_t>(text.size() - 10)),
                  static_cast<ssize_t>(changed.size()));
        std::size_t given = 0;
        EXPECT_FALSE(passResponseOutput(fd, check.output, [&](std::string_view piece, bool last) {
            // No piece may be marked last once the content differs from what the check saw.
            EXPECT_FALSE(last);
            given += piece.size();
            return true;
        })) << changed;
        // The bytes given stay below the full output length of size − 23.
        EXPECT_LT(given, text.size() - 23);
    }
    ::close(fd);
}

TEST(AgentCommandFailure, BuildsTheErrorObjectInTheReplyEncoding)
{
    // The message goes into {"error":...} with '/' escaped and non-ASCII kept raw. Text that is
    // not valid UTF-8 gives "{}".
    EXPECT_EQ(AgentCommand::failure("Zurück zu a/b"), (AgentResponse{false, "{\"error\":\"Zurück zu a\\/b\"}"}));
    EXPECT_EQ(AgentCommand::failure(""), (AgentResponse{false, R"({"error":""})"}));
    EXPECT_EQ(AgentCommand::failure("bad \xc3"), (AgentResponse{false, "{}"}));
    // Inside a response file the reply is encoded a second time.
    EXPECT_EQ(*encode(AgentCommand::failure("No update result dialog is open.")),
              R"({"ok":false,"output":"{\"error\":\"No update result dialog is open.\"}"})");
}

struct WriteCase {
    const char* name;
    json value;
    const char* text;
};

class ReplyWriting : public testing::TestWithParam<WriteCase> {};

TEST_P(ReplyWriting, WritesTheReplyEncoding)
{
    EXPECT_EQ(AgentJson::reply(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReplyWriting,
    testing::Values(
        WriteCase{"SortedKeys", json{{"readerOpen", false}, {"ok", true}, {"Z", 1}},
                  R"({"Z":1,"ok":true,"readerOpen":false})"},
        WriteCase{"IntegralDouble", json{{"points", 34.0}}, R"({"points":34})"},
        WriteCase{"FractionalDouble", json{{"wpm", 140.5}}, R"({"wpm":140.5})"},
        WriteCase{"NegativeIntegralDouble", json{{"x", -3.0}}, R"({"x":-3})"},
        WriteCase{"NegativeZero", json{{"x", -0.0}}, R"({"x":-0})"},
        WriteCase{"LargeDouble", json{{"x", 1e300}}, R"({"x":1e+300})"},
        WriteCase{"Integers", json{{"a", -5}, {"b", 18446744073709551615ull}}, R"({"a":-5,"b":18446744073709551615})"},
        WriteCase{"RawUtf8AndEscapes", json{{"t", "é\"\\\n\t\x01/"}}, "{\"t\":\"é\\\"\\\\\\n\\t\\u0001\\/\"}"},
        WriteCase{"ArrayOfObjects", json::array({json{{"b", 1}, {"a", nullptr}}}), R"([{"a":null,"b":1}])"},
        WriteCase{"NotFinite", json{{"x", std::numeric_limits<double>::infinity()}}, "{}"},
        WriteCase{"NaN", json{{"x", std::nan("")}}, "{}"}, WriteCase{"InvalidUtf8Key", json{{"\xff", 1}}, "{}"}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace

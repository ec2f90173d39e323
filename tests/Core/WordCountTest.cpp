#include "WordCount.h"

#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct CountCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
};

void PrintTo(const CountCase& c, std::ostream* out)
{
    *out << c.name;
}

class WordCountCases : public ::testing::TestWithParam<CountCase> {};

TEST_P(WordCountCases, CountsAndSplitsTheWords)
{
    const CountCase& c = GetParam();
    EXPECT_EQ(WordCount::count(c.text), static_cast<std::int64_t>(c.words.size()));
    const std::vector<std::string_view> split = WordCount::split(c.text);
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), c.words);
}

const CountCase kCountCases[] = {
    {"empty", "", {}},
    {"whitespace only", " \t\r\n\v\f\u00A0\u2028\u3000", {}},
    {"one word", "word", {"word"}},
    {"mixed whitespace runs separate once", "  one\ttwo\r\n\r\nthree  ", {"one", "two", "three"}},
    {"no-break space separates", "a\u00A0b", {"a", "b"}},
    {"zero-width space joins", "a\u200Bb", {"a\u200Bb"}},
    {"byte order mark joins", "a\uFEFFb", {"a\uFEFFb"}},
    {"next line separates", "a\u0085b", {"a", "b"}},
    {"line separator separates", "a\u2028b", {"a", "b"}},
    {"paragraph separator separates", "a\u2029b", {"a", "b"}},
    {"ogham space separates", "a\u1680b", {"a", "b"}},
    {"en quad separates", "a\u2000b", {"a", "b"}},
    {"hair space separates", "a\u200Ab", {"a", "b"}},
    {"narrow no-break space separates", "a\u202Fb", {"a", "b"}},
    {"medium mathematical space separates", "a\u205Fb", {"a", "b"}},
    {"ideographic space separates", "\u65E5\u672C\u3000\u8A9E", {"\u65E5\u672C", "\u8A9E"}},
    {"information separator is not whitespace",
     "a\x1C"
     "b",
     {"a\x1C"
      "b"}},
    {"lone carriage return separates", "a\rb", {"a", "b"}},
    {"carriage return line feed separates", "a\r\nb", {"a", "b"}},
    // A space carrying a combining mark is one whitespace character.
    {"space with combining mark is whitespace", "ab \u0301cd", {"ab", "cd"}},
    {"space with combining mark at the start", " \u0301\u0302word", {"word"}},
    {"space with combining mark alone", " \u0301", {}},
    {"no-break space with combining mark", "a\u00A0\u0301b", {"a", "b"}},
    // After a tab (a control) the mark starts a character of its own.
    {"combining mark after a tab starts a word", "a\t\u0301b", {"a", "\u0301b"}},
    {"combining mark after a line feed starts a word", "a\n\u0301", {"a", "\u0301"}},
    {"lone combining mark is a word", "\u0301", {"\u0301"}},
    {"combining marks stay in their word", "e\u0301t\u00E9 caf\u00E9", {"e\u0301t\u00E9", "caf\u00E9"}},
    // A prepended mark joins the space after it into one non-space character.
    {"prepended mark joins the following space", "a\u0600 b", {"a\u0600 b"}},
    {"prepended mark does not join a tab", "a\u0600\tb", {"a\u0600", "b"}},
    {"zero-width joiner before a space", "a\u200D b", {"a\u200D", "b"}},
    {"emoji with skin tone", "\U0001F44D\U0001F3FD ok", {"\U0001F44D\U0001F3FD", "ok"}},
    {"emoji family sequence",
     "our \U0001F468\u200D\U0001F469\u200D\U0001F467 family",
     {"our", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "family"}},
    {"flags", "\U0001F1EB\U0001F1F7 \U0001F1E9\U0001F1EA", {"\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA"}},
    {"CJK without spaces is one word", "\u65E5\u672C\u8A9E\u306E\u6587", {"\u65E5\u672C\u8A9E\u306E\u6587"}},
    {"single ASCII bytes between non-ASCII", "\u00E9 \u00E9 \u00E9x\u00E9", {"\u00E9", "\u00E9", "\u00E9x\u00E9"}},
    {"Hangul syllables from jamo", "\u1100\u1161 \u1100\u1161\u11A8", {"\u1100\u1161", "\u1100\u1161\u11A8"}},
    // Invalid UTF-8 is ordinary non-space text and never breaks the walk.
    {"stray byte is a word", "\xFF", {"\xFF"}},
    {"stray byte inside a word",
     "a\xFF"
     "b c",
     {"a\xFF"
      "b",
      "c"}},
    {"truncated sequence before a space", "\xE2\x80 x", {"\xE2\x80", "x"}},
    {"truncated sequence at the end", "x \xF0\x9F\x98", {"x", "\xF0\x9F\x98"}},
    {"lone continuation bytes", "\x80\x80 \xBF", {"\x80\x80", "\xBF"}},
    {"overlong space is not a space",
     "a\xC0\xA0"
     "b",
     {"a\xC0\xA0"
      "b"}},
    {"encoded surrogate is not a space",
     "a\xED\xA0\x80"
     "b",
     {"a\xED\xA0\x80"
      "b"}},
    {"truncated no-break space is not a space",
     "a\xC2"
     "b",
     {"a\xC2"
      "b"}},
    {"invalid lead before a valid line separator",
     "a\xE2\xE2\x80\xA8"
     "b",
     {"a\xE2", "b"}},
    {"long ASCII then non-ASCII across block edges",
     "abcdefghij klmnopq\u00A0rstuvwx yz",
     {"abcdefghij", "klmnopq", "rstuvwx", "yz"}},
};

INSTANTIATE_TEST_SUITE_P(Rule, WordCountCases, ::testing::ValuesIn(kCountCases));

// An independent walk: the whole text converted to UTF-16 (invalid bytes become
// U+FFFD) and every character visited with ICU, without any shortcut.
std::int64_t referenceCount(const std::string& utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text.data(), length, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD,
                         nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", text.data(), length, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::int64_t words = 0;
    bool inWord = false;
    for (std::int32_t start = ubrk_first(breaks); start != UBRK_DONE && start < length; start = ubrk_next(breaks)) {
        UChar32 first;
        U16_GET(text.data(), 0, start, length, first);
        const bool space = u_isUWhiteSpace(first);
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    ubrk_close(breaks);
    return words;
}

// Pieces that exercise every path of the walk and the seams between them.
const std::vector<std::string> kPieces = {
    "word",
    "a",
    "reading",
    "x1",
    " ",
    "  ",
    "\t",
    "\n",
    "\r\n",
    "\r",
    "\v",
    "\f",
    "\u0085",
    "\u2028",
    "\u2029",
    "\u00A0",
    "\u3000",
    "\u2003",
    "\u200B",
    "\uFEFF",
    "\u0301",
    "\u0308\u0301",
    " \u0301",
    "e\u0301",
    "\u00E9",
    "caf\u00E9",
    "\U0001F44D\U0001F3FD",
    "\U0001F468\u200D\U0001F469\u200D\U0001F467",
    "\U0001F1EB",
    "\U0001F1F7",
    "\u65E5\u672C\u8A9E",
    "\u0645\u0631\u062D\u0628\u0627",
    "\u0600",
    "\u0915\u094D\u0937\u093F",
    "\u1100\u1161",
    "\u11A8",
    "a longer stretch of plain ASCII text",
    "0123456789abcdefghij",
    "\xFF",
    "\xC2",
    "\x80",
    "\xE2\x80",
    "\xF0\x9F\x98",
    "\xED\xA0\x80",
    "\u200D",
};

TEST(WordCountProperty, AgreesWithACharacterByCharacterWalk)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += kPieces[piece(random)];
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::int64_t expected = referenceCount(text);
        ASSERT_EQ(WordCount::count(text), expected);

        // The words are disjoint, in order, one word each, and only whitespace lies between them.
        const std::vector<std::string_view> words = WordCount::split(text);
        ASSERT_EQ(static_cast<std::int64_t>(words.size()), expected);
        std::size_t previousEnd = 0;
        for (const std::string_view w : words) {
            const auto begin = static_cast<std::size_t>(w.data() - text.data());
            ASSERT_GE(begin, previousEnd);
            EXPECT_EQ(WordCount::count(std::string_view(text).substr(previousEnd, begin - previousEnd)), 0);
            EXPECT_EQ(WordCount::count(w), 1);
            previousEnd = begin + w.size();
        }
        EXPECT_EQ(WordCount::count(std::string_view(text).substr(previousEnd)), 0);
    }
}

TEST(WordCountVisitor, ReportsByteRangesAndMayCountInsideItsCallback)
{
    const std::string text = "\u00E9t\u00E9 \u0301 caf\u00E9\u00A0ok";
    std::vector<std::string> words;
    std::vector<std::int64_t> inner;
    WordCount::forEachWord(text, [&](std::size_t begin, std::size_t end) {
        words.emplace_back(text.substr(begin, end - begin));
        // Counting while the walk is under way must not disturb the walk.
        inner.push_back(WordCount::count("x \u00E9 y\u0301"));
    });
    EXPECT_EQ(words, (std::vector<std::string>{"\u00E9t\u00E9", "caf\u00E9", "ok"}));
    EXPECT_EQ(inner, (std::vector<std::int64_t>{3, 3, 3}));
}

} // namespace

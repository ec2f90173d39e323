/*
 * Checks WordCount's count, split and forEachWord against a table of hand-made cases and against
 * two independent walks built on ICU's character-break iterator. In every walk a word is a maximal
 * run of characters whose first scalar is not White_Space, and ill-formed UTF-8 counts as
 * non-space text. The table fixes the behaviour of single rules, such as a space carrying marks,
 * prepended marks and controls. The random properties join small pieces so that rules meet at the
 * seams between pieces. The last test calls count from inside a forEachWord callback while the
 * walk is still running.
 */
#include "WordCount.h"

#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// One table row: name is used only for printing, and words lists the expected words in order, so
// the expected count is words.size().
struct CountCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
};

// gtest finds this overload by argument-dependent lookup, so a failing row is reported by its name
// instead of a dump of its bytes.
void PrintTo(const CountCase& c, std::ostream* out)
{
    *out << c.name;
}

class WordCountCases : public ::testing::TestWithParam<CountCase> {};

TEST_P(WordCountCases, CountsAndSplitsTheWords)
{
    const CountCase& c = GetParam();
    // count and split are checked on the same text, so they must agree with each other as well as
    // with the row.
    EXPECT_EQ(WordCount::count(c.text), static_cast<std::int64_t>(c.words.size()));
    const std::vector<std::string_view> split = WordCount::split(c.text);
    // split returns views, so they are copied into strings to compare their content with the
    // expected words.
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
    // A prepended mark takes the whitespace after it unless that is a control.
    {"prepended mark joins a following no-break space", "\u0D4E\u00A0x y", {"\u0D4E\u00A0x", "y"}},
    {"prepended mark joins a following ideographic space", "\u0600\u3000", {"\u0600\u3000"}},
    {"prepended marks in a row join a space", "\u0600\u0605 b", {"\u0600\u0605 b"}},
    {"prepended mark joins one space only", "\u0600  b", {"\u0600 ", "b"}},
    {"space joined to a prepended mark keeps its marks", "\u0600 \u0301\u093E b", {"\u0600 \u0301\u093E", "b"}},
    {"prepended mark does not join a line feed", "a\u0600\nb", {"a\u0600", "b"}},
    {"prepended mark does not join a line separator", "a\u0600\u2028b", {"a\u0600", "b"}},
    {"prepended mark does not join a next line", "a\u0600\u0085b", {"a\u0600", "b"}},
    // A non-control whitespace character takes the marks after it.
    {"space takes a spacing mark", "a \u093Eb", {"a", "b"}},
    {"space takes a zero-width joiner", "a \u200D\U0001F44D", {"a", "\U0001F44D"}},
    {"ideographic space takes marks", "\u65E5\u3000\u0301\u093E\u200D\u8A9E", {"\u65E5", "\u8A9E"}},
    {"space does not take a prepended mark", "a \u0600b", {"a", "\u0600b"}},
    {"space does not take a Hangul vowel", "a \u1161", {"a", "\u1161"}},
    {"space does not take a regional indicator", "a \U0001F1EB", {"a", "\U0001F1EB"}},
    // Controls take nothing, whitespace or not.
    {"combining mark after carriage return line feed starts a word", "a\r\n\u0301", {"a", "\u0301"}},
    {"combining mark after a line separator starts a word", "a\u2028\u0301b", {"a", "\u0301b"}},
    {"combining mark after a next line starts a word", "a\u0085\u093Eb", {"a", "\u093Eb"}},
    {"zero-width space then a mark stays one word", "a\u200B\u0301b", {"a\u200B\u0301b"}},
    {"space after a zero-width space separates", "a\u200B b", {"a\u200B", "b"}},
    {"mark after an information separator stays in the word", "a\x1C\u0301 b", {"a\x1C\u0301", "b"}},
    {"ill-formed byte takes a mark", "\xFF\u0301 x", {"\xFF\u0301", "x"}},
};

// Each row becomes one instance of CountsAndSplitsTheWords under the Rule prefix.
INSTANTIATE_TEST_SUITE_P(Rule, WordCountCases, ::testing::ValuesIn(kCountCases));

// An independent walk: the whole text converted to UTF-16 (invalid bytes become
// U+FFFD) and every character visited with ICU, without any shortcut.
std::int64_t referenceCount(const std::string& utf8)
{
    // The first call is a preflight: with a null buffer and zero capacity ICU only reports the
    // needed length and sets an overflow error, so status must be reset before the real
    // conversion.
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    // The buffer holds exactly length units with no room for a terminator; ICU then reports a
    // not-terminated warning, which U_SUCCESS still accepts.
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text.data(), length, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD,
                         nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    // An empty locale gives the root grapheme-cluster rules over the whole UTF-16 text.
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", text.data(), length, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::int64_t words = 0;
    bool inWord = false;
    // Each boundary below length starts one character; the last boundary equals length and is
    // skipped so nothing is read past the end.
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
    // A fixed seed makes each failing text reproducible from run to run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    // Zero pieces is possible, so the empty text is also checked.
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Pieces are joined without separators, so seams such as "\r" followed by "\n" form one
        // CRLF character that no single piece contains.
        for (int n = length(random); n > 0; --n)
            text += kPieces[piece(random)];
        // The text is printed with any failure in this round.
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::int64_t expected = referenceCount(text);
        ASSERT_EQ(WordCount::count(text), expected);

        // The words are disjoint, in order, one word each, and only whitespace lies between them.
        const std::vector<std::string_view> words = WordCount::split(text);
        ASSERT_EQ(static_cast<std::int64_t>(words.size()), expected);
        std::size_t previousEnd = 0;
        for (const std::string_view w : words) {
            // A word's offset is its view's distance from text.data(), which only makes sense
            // because split returns views into text itself.
            const auto begin = static_cast<std::size_t>(w.data() - text.data());
            // Words must come in order and must not overlap; this also keeps begin - previousEnd
            // from wrapping below zero in the substr on the next line.
            ASSERT_GE(begin, previousEnd);
            // The gap before each word must hold no word at all, so it is whitespace only.
            EXPECT_EQ(WordCount::count(std::string_view(text).substr(previousEnd, begin - previousEnd)), 0);
            EXPECT_EQ(WordCount::count(w), 1);
            previousEnd = begin + w.size();
        }
        // Whatever follows the last word must also hold no word.
        EXPECT_EQ(WordCount::count(std::string_view(text).substr(previousEnd)), 0);
    }
}

// ICU's character-break iterator over the UTF-8 text itself, so the words come as
// byte offsets: each maximal run of characters whose first scalar is not White_Space.
std::vector<std::pair<std::size_t, std::size_t>> referenceWords(const std::string& utf8)
{
    // ICU functions return at once when status already holds an error, so one status carries the
    // first failure through open, setUText and the check below.
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    // Opening the UTF-8 bytes as a UText lets the iterator report boundaries as byte offsets,
    // which can be compared with forEachWord's ranges directly.
    utext_openUTF8(&text, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setUText(breaks, &text, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::vector<std::pair<std::size_t, std::size_t>> words;
    bool inWord = false;
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t start = ubrk_first(breaks); start != UBRK_DONE && start < length; start = ubrk_next(breaks)) {
        std::int32_t offset = start;
        UChar32 first;
        // U8_NEXT yields a negative value for an ill-formed sequence, which the first >= 0 test
        // then treats as non-space, so invalid bytes always belong to words.
        U8_NEXT(utf8.data(), offset, length, first);
        const bool space = first >= 0 && u_isUWhiteSpace(first);
        // A word is opened with end utf8.size() and closed at the first space character after it.
        // For "a b" this gives (0,3), then (0,1) at offset 1, then (2,3).
        if (space && inWord)
            words.back().second = static_cast<std::size_t>(start);
        else if (!space && !inWord)
            words.emplace_back(static_cast<std::size_t>(start), utf8.size());
        inWord = !space;
    }
    ubrk_close(breaks);
    utext_close(&text);
    return words;
}

// U8_APPEND_UNSAFE does no bounds check; U8_MAX_LENGTH bytes hold any scalar, and callers here
// pass only scalars that are not surrogates.
std::string utf8Of(UChar32 scalar)
{
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, scalar);
    return std::string(bytes, static_cast<std::size_t>(length));
}

// The scalars whose character rules can touch whitespace, their neighbours in the
// other rules, and ill-formed pieces that may combine with what follows them.
std::vector<std::string> boundaryPieces()
{
    std::vector<std::string> pieces;
    // Scans every code point, so every White_Space character ICU knows becomes a piece.
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (u_isUWhiteSpace(c))
            pieces.push_back(utf8Of(c));
    }
    // Hand-picked scalars grouped by the grapheme-break class named in each trailing comment, plus
    // ordinary letters for contrast.
    const UChar32 kScalars[] = {
        0x0000,  0x001C,  0x007F, 0x00AD, 0x200B,  0x2060, 0xFEFF, // controls that are not whitespace
        0x0600,  0x0605,  0x06DD, 0x0D4E, 0x110BD, // Prepend
        0x0301,  0x0308,  0x093C, 0x0941, 0x094D,  0x200C, 0x1F3FD, 0xE0020, // Extend
        0x200D, // ZWJ
        0x093E,  0x093F,  0x0940, 0x0E33, // SpacingMark
        0x1100,  0x1161,  0x11A8, 0xAC00, 0xAC01, // Hangul L, V, T, LV, LVT
        0x1F1EB, 0x1F1F7, // regional indicators
        0x1F44D, 0x1F468, 0x2764, 0x00A9, // extended pictographics
        0x65E5,  0x0915,  0x00E9, 0xFFFD, 'a',     'b',    '.', // others
    };
    for (const UChar32 c : kScalars)
        pieces.push_back(utf8Of(c));
    // Lead bytes, continuation bytes and truncated prefixes are separate pieces, so random joining
    // can complete them into well-formed characters or leave them ill-formed next to any other
    // piece.
    for (const char* bytes : {"\xFF", "\x80", "\xA8", "\xC2", "\xE2", "\xE2\x80", "\xE1\x9A", "\xE3\x80", "\xF0\x9F",
                              "\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xA0", "\xF4\x90\x80\x80"})
        pieces.emplace_back(bytes);
    return pieces;
}

TEST(WordCountProperty, FindsTheWordsOfIcusCharacterBreaks)
{
    const std::vector<std::string> pieces = boundaryPieces();
    std::mt19937 random(7291);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    // More rounds of shorter texts than the first property, since this piece set is larger and
    // mixes more rules.
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        std::vector<std::pair<std::size_t, std::size_t>> words;
        // forEachWord reports half-open byte ranges [begin, end) in text.
        WordCount::forEachWord(text, [&](std::size_t begin, std::size_t end) { words.emplace_back(begin, end); });
        const std::vector<std::pair<std::size_t, std::size_t>> expected = referenceWords(text);
        // Whole range lists are compared, so both ends of every word must match ICU's boundaries.
        ASSERT_EQ(words, expected) << ::testing::PrintToString(text);
        ASSERT_EQ(WordCount::count(text), static_cast<std::int64_t>(expected.size()));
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
    // The callback runs once per word, in order.
    EXPECT_EQ(words, (std::vector<std::string>{"\u00E9t\u00E9", "caf\u00E9", "ok"}));
    EXPECT_EQ(inner, (std::vector<std::int64_t>{3, 3, 3}));
}

} // namespace

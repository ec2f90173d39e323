#include "WordCount.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <atomic>
#include <cstring>

namespace WordCount {
namespace {

// ASCII White_Space: tab, line feed, vertical tab, form feed, carriage return, space.
constexpr std::array<bool, 128> kAsciiSpace = [] {
    std::array<bool, 128> table{};
    for (unsigned char c = 0x09; c <= 0x0D; ++c)
        table[c] = true;
    table[0x20] = true;
    return table;
}();

// What a scalar does to the character (extended grapheme cluster) it is part
// of, as far as whitespace goes. A character is whitespace when its first scalar
// is, and only a few cluster rules can join a White_Space scalar with another: a
// prepended mark takes a non-control space after it, a non-control space takes
// the marks after it, and controls join nothing (but CR LF, whitespace on both
// sides). The other rules (Hangul syllables, Indic conjuncts, emoji sequences,
// flags) join only scalars that are not whitespace, which changes no word.
enum class Kind : std::uint8_t {
    Other, // starts a non-space character or continues one
    Mark, // Extend, ZWJ, SpacingMark: continues the character before it unless that is a control
    Prepend, // continues into what follows it unless that is a control
    Control, // Control, CR, LF that is not whitespace: a non-space character of its own
    Space, // whitespace that is not a control (U+0020, U+00A0, U+3000…)
    SpaceControl, // whitespace control (tab, line feed, U+0085, U+2028…)
};

Kind lookUpKind(UChar32 scalar)
{
    const bool space = u_isUWhiteSpace(scalar);
    switch (u_getIntPropertyValue(scalar, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF:
        return space ? Kind::SpaceControl : Kind::Control;
    case U_GCB_EXTEND:
    case U_GCB_ZWJ:
    case U_GCB_SPACING_MARK:
        return space ? Kind::Space : Kind::Mark;
    case U_GCB_PREPEND:
        return space ? Kind::Space : Kind::Prepend;
    default:
        return space ? Kind::Space : Kind::Other;
    }
}

// The kinds of the scalars of the first three planes met so far, each looked up
// once per process (one more time if two threads meet it together); 0 is not
// yet known, otherwise the kind plus one. Untouched pages cost nothing.
constexpr UChar32 kKnownKinds = 0x30000;
std::array<std::atomic<std::uint8_t>, kKnownKinds> knownKinds;

Kind kindOf(UChar32 scalar)
{
    if (scalar >= kKnownKinds)
        return lookUpKind(scalar);
    std::atomic<std::uint8_t>& known = knownKinds[static_cast<std::size_t>(scalar)];
    const std::uint8_t stored = known.load(std::memory_order_relaxed);
    if (stored != 0)
        return static_cast<Kind>(stored - 1);
    const Kind kind = lookUpKind(scalar);
    known.store(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1), std::memory_order_relaxed);
    return kind;
}

// Walks the scalars of a UTF-8 text and reports each maximal run of non-space
// characters to `Sink::word(begin, end)`. Ill-formed UTF-8 reads as ICU reads it:
// each maximal ill-formed subpart is one U+FFFD, an ordinary non-space character.
template <class Sink>
class Scanner {
public:
    Scanner(std::string_view text, Sink& sink)
        : bytes_(reinterpret_cast<const unsigned char*>(text.data()))
        , size_(text.size())
        , sink_(sink)
    {
    }

    void run()
    {
        std::size_t i = 0;
        while (i < size_) {
            const unsigned char lead = bytes_[i];
            if (lead < 0x80) {
                // A lone ASCII byte (a space between words of another script) is
                // taken here; a stretch of them goes to the byte scan.
                const std::size_t end = i + 1 < size_ && bytes_[i + 1] < 0x80 ? nextNonAscii(i + 2) : i + 1;
                asciiRun(i, end);
                i = end;
            } else {
                const std::size_t position = i;
                UChar32 scalar;
                U8_NEXT(bytes_, i, size_, scalar);
                scalarAt(position, scalar < 0 ? Kind::Other : kindOf(scalar));
            }
        }
        if (inWord_)
            sink_.word(wordStart_, size_);
    }

private:
    void character(std::size_t position, bool space)
    {
        if (space) {
            if (inWord_) {
                sink_.word(wordStart_, position);
                inWord_ = false;
            }
        } else if (!inWord_) {
            inWord_ = true;
            wordStart_ = position;
        }
    }

    std::size_t nextNonAscii(std::size_t i) const
    {
        constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
        while (i + 8 <= size_) {
            std::uint64_t block;
            std::memcpy(&block, bytes_ + i, sizeof block);
            if (block & kHighBits)
                break;
            i += 8;
        }
        while (i < size_ && bytes_[i] < 0x80)
            ++i;
        return i;
    }

    // Every ASCII character is one byte; the only ASCII pair that joins, CR LF, is
    // whitespace on both sides.
    void asciiRun(std::size_t from, std::size_t to)
    {
        std::size_t i = from;
        // A space after a prepended mark belongs to the mark's character.
        if (afterPrepend_ && bytes_[i] == ' ')
            ++i;
        for (; i < to; ++i)
            character(i, kAsciiSpace[bytes_[i]]);
        const unsigned char last = bytes_[to - 1];
        afterPrepend_ = false;
        afterControl_ = last < 0x20 || last == 0x7F;
    }

    // A scalar that continues the character before it leaves the words as they are.
    void scalarAt(std::size_t position, Kind kind)
    {
        if (kind == Kind::Other || kind == Kind::Prepend || kind == Kind::Control) {
            character(position, false);
        } else if (kind == Kind::Mark) {
            // After a control (or at the start) a mark begins a character of its own.
            if (afterControl_)
                character(position, false);
        } else if (kind == Kind::SpaceControl || !afterPrepend_) {
            character(position, true);
        }
        afterPrepend_ = kind == Kind::Prepend;
        afterControl_ = kind == Kind::Control || kind == Kind::SpaceControl;
    }

    const unsigned char* bytes_;
    std::size_t size_;
    Sink& sink_;
    bool inWord_ = false;
    std::size_t wordStart_ = 0;
    // The previous scalar is a prepended mark / a control; the start of the text
    // counts as a control (nothing joins it).
    bool afterPrepend_ = false;
    bool afterControl_ = true;
};

struct Counter {
    std::int64_t words = 0;
    void word(std::size_t, std::size_t) { ++words; }
};

struct Collector {
    std::string_view text;
    std::vector<std::string_view> words;
    void word(std::size_t begin, std::size_t end) { words.push_back(text.substr(begin, end - begin)); }
};

struct Forwarder {
    WordSink sink;
    void word(std::size_t begin, std::size_t end) { sink.word(sink.context, begin, end); }
};

} // namespace

std::int64_t count(std::string_view utf8)
{
    Counter counter;
    Scanner<Counter>(utf8, counter).run();
    return counter.words;
}

std::vector<std::string_view> split(std::string_view utf8)
{
    Collector collector{utf8, {}};
    Scanner<Collector>(utf8, collector).run();
    return std::move(collector.words);
}

void visitWords(std::string_view utf8, WordSink sink)
{
    if (!sink.word)
        return;
    Forwarder forwarder{sink};
    Scanner<Forwarder>(utf8, forwarder).run();
}

} // namespace WordCount

#include "WordCount.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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

// ICU indexes text with 32-bit integers; longer runs are cut into pieces this long.
constexpr std::size_t kMaxIcuRun = std::size_t{1} << 30;

// ASCII bytes in a row after which the scan leaves the break iterator.
constexpr std::size_t kAsciiRunToLeave = 16;

// One character-break iterator per thread, opened on first use. A word sink that
// counts words itself re-enters the scanner while the outer scan holds the
// iterator; it then gets a private one for the duration.
class CharacterBreaks {
public:
    CharacterBreaks()
    {
        static thread_local Cache cache;
        if (!cache.busy) {
            if (!cache.iterator)
                cache.iterator = open();
            if (cache.iterator) {
                cache.busy = true;
                cache_ = &cache;
                iterator_ = cache.iterator;
                return;
            }
        }
        iterator_ = open();
    }
    ~CharacterBreaks()
    {
        if (cache_)
            cache_->busy = false;
        else if (iterator_)
            ubrk_close(iterator_);
    }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    UBreakIterator* get() const { return iterator_; }

private:
    struct Cache {
        UBreakIterator* iterator = nullptr;
        bool busy = false;
        ~Cache()
        {
            if (iterator)
                ubrk_close(iterator);
        }
    };

    static UBreakIterator* open()
    {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            if (iterator)
                ubrk_close(iterator);
            return nullptr;
        }
        return iterator;
    }

    Cache* cache_ = nullptr;
    UBreakIterator* iterator_ = nullptr;
};

// Walks the characters of a UTF-8 text and reports each maximal run of
// non-whitespace characters to `Sink::word(begin, end)`.
//
// Between two ASCII bytes there is always a character boundary (the only ASCII
// pair that joins, CR LF, is whitespace on both sides, so splitting it changes no
// word). Runs of such text are scanned byte by byte; everything else goes through
// ICU's character-break iterator, starting one ASCII byte early because the
// marks that follow it belong to its character (" \u0301" is one whitespace
// character), and handing back between two ASCII bytes once a long enough ASCII
// stretch follows.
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
            const std::size_t nonAscii = nextNonAscii(i);
            if (nonAscii == size_) {
                asciiRun(i, size_);
                break;
            }
            const std::size_t start = nonAscii > i ? nonAscii - 1 : nonAscii;
            asciiRun(i, start);
            const std::size_t end = unicodeRunEnd(nonAscii + 1);
            unicodeRun(start, end);
            i = end;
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

    // Where the break iterator may hand back to the byte scan: between the first two
    // bytes of a run of ASCII long enough to be worth it (any point between two ASCII
    // bytes is a character boundary), or the end. Short ASCII stretches inside other
    // scripts stay with the iterator, which is cheaper than setting it up again.
    std::size_t unicodeRunEnd(std::size_t i) const
    {
        std::size_t asciiBytes = 0;
        for (; i < size_; ++i) {
            if (bytes_[i] >= 0x80) {
                asciiBytes = 0;
            } else if (++asciiBytes == kAsciiRunToLeave) {
                return i + 2 - kAsciiRunToLeave;
            }
        }
        return asciiBytes >= 2 ? size_ - asciiBytes + 1 : size_;
    }

    void asciiRun(std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            character(i, kAsciiSpace[bytes_[i]]);
    }

    void unicodeRun(std::size_t from, std::size_t to)
    {
        while (to - from > kMaxIcuRun) {
            // Cut at a scalar's first byte so no sequence is torn apart.
            std::size_t cut = from + kMaxIcuRun;
            for (int back = 0; back < 3 && U8_IS_TRAIL(bytes_[cut]); ++back)
                --cut;
            icuRun(from, cut);
            from = cut;
        }
        icuRun(from, to);
    }

    void icuRun(std::size_t from, std::size_t to)
    {
        const CharacterBreaks breaks;
        UErrorCode status = U_ZERO_ERROR;
        UText text = UTEXT_INITIALIZER;
        utext_openUTF8(&text, reinterpret_cast<const char*>(bytes_ + from), static_cast<std::int64_t>(to - from),
                       &status);
        if (breaks.get())
            ubrk_setUText(breaks.get(), &text, &status);
        if (!breaks.get() || U_FAILURE(status)) {
            scalarRun(from, to);
            utext_close(&text);
            return;
        }
        std::int32_t start = ubrk_first(breaks.get());
        for (std::int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get())) {
            const std::size_t position = from + static_cast<std::size_t>(start);
            character(position, startsWithSpace(position, to));
            start = end;
        }
        utext_close(&text);
    }

    // Without a break iterator every scalar counts as a character of its own.
    void scalarRun(std::size_t from, std::size_t to)
    {
        std::size_t i = from;
        while (i < to) {
            const std::size_t position = i;
            const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(to - i, 4));
            std::int32_t offset = 0;
            UChar32 scalar;
            U8_NEXT(bytes_ + i, offset, length, scalar);
            i += static_cast<std::size_t>(offset);
            character(position, scalar >= 0 && u_isUWhiteSpace(scalar));
        }
    }

    bool startsWithSpace(std::size_t position, std::size_t limit) const
    {
        const unsigned char first = bytes_[position];
        if (first < 0x80)
            return kAsciiSpace[first];
        // Every other White_Space scalar starts with one of these bytes
        // (U+0085, U+00A0, U+1680, U+2000…U+205F, U+3000).
        if (first != 0xC2 && first != 0xE1 && first != 0xE2 && first != 0xE3)
            return false;
        const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(limit - position, 4));
        std::int32_t offset = 0;
        UChar32 scalar;
        U8_NEXT(bytes_ + position, offset, length, scalar);
        return scalar >= 0 && u_isUWhiteSpace(scalar);
    }

    const unsigned char* bytes_;
    std::size_t size_;
    Sink& sink_;
    bool inWord_ = false;
    std::size_t wordStart_ = 0;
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

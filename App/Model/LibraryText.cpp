#include "LibraryText.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <cstring>

namespace LibraryText {

namespace {

// Locales whose lower-casing of Latin-1 letters differs from Unicode's own
// (Turkish and Azeri dotless i, Lithuanian i with a kept dot).
bool specialCasing(const QLocale& locale)
{
    QLocale::Language language = locale.language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani || language == QLocale::Lithuanian;
}

// The search form of a text that is all Latin-1, written straight to UTF-8: the
// common case, done without a trip through the full Unicode rules, with which it
// agrees (Latin-1 text is composed already; of its lower-case letters only the
// micro sign folds further, to Greek mu). False when the text is not all Latin-1.
bool latin1SearchForm(const QString& text, QByteArray& out)
{
    out.resize(text.size() * 2);
    char* write = out.data();
    for (QChar character : text) {
        char16_t c = character.unicode();
        if (c < 0x80) {
            *write++ = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
            continue;
        }
        if (c >= 0x100)
            return false;
        if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c += 32;
        if (c == 0xB5)
            c = 0x3BC;
        *write++ = static_cast<char>(0xC0 | (c >> 6));
        *write++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.truncate(write - out.data());
    return true;
}

// The same straight from UTF-8, into `out`. False when the text is not all
// Latin-1 (or not well-formed in the two-byte range).
bool latin1SearchForm(std::string_view utf8, QByteArray& out)
{
    // Never longer than the text: µ takes two bytes, and so does Greek mu.
    out.resize(static_cast<qsizetype>(utf8.size()));
    char* write = out.data();
    const auto* read = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = read + utf8.size();
    while (read != end) {
        // Sixteen ASCII bytes at a time, the usual case, upper-case letters moved
        // down by 32 together.
        using Block = unsigned char __attribute__((vector_size(16)));
        while (end - read >= 16) {
            Block block;
            std::memcpy(&block, read, sizeof block);
            const auto ascii = block < 0x80;
            std::uint64_t lanes[2];
            std::memcpy(lanes, &ascii, sizeof lanes);
            if ((lanes[0] & lanes[1]) != ~std::uint64_t{0})
                break;
            const auto upper = (block >= 'A') & (block <= 'Z');
            block += reinterpret_cast<const Block&>(upper) & 32;
            std::memcpy(write, &block, sizeof block);
            read += 16;
            write += 16;
        }
        if (read == end)
            break;
        const unsigned char lead = *read;
        if (lead < 0x80) {
            *write++ = static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead);
            ++read;
            continue;
        }
        if ((lead != 0xC2 && lead != 0xC3) || end - read < 2 || (read[1] & 0xC0) != 0x80)
            return false;
        char16_t c = static_cast<char16_t>(((lead & 0x1F) << 6) | (read[1] & 0x3F));
        read += 2;
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c += 32;
        if (c == 0xB5) {
            *write++ = static_cast<char>(0xCE);
            *write++ = static_cast<char>(0xBC);
            continue;
        }
        *write++ = static_cast<char>(0xC0 | (c >> 6));
        *write++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.truncate(write - out.data());
    return true;
}

// The first place of `needle` in `haystack` at or after `from`, or -1. Sixteen
// places at a time are screened by the needle's first and last byte together, so
// text without both (the usual case) streams by; candidates are then compared.
qsizetype find(QByteArrayView haystack, QByteArrayView needle, qsizetype from)
{
    const auto* text = reinterpret_cast<const unsigned char*>(haystack.data());
    const auto* wanted = reinterpret_cast<const unsigned char*>(needle.data());
    const qsizetype length = needle.size();
    const qsizetype last = haystack.size() - length; // the last place a match can start
    if (length == 1) {
        if (from > last)
            return -1;
        const void* hit = std::memchr(text + from, wanted[0], static_cast<std::size_t>(last - from + 1));
        return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - text;
    }
    using Block = unsigned char __attribute__((vector_size(16)));
    // A scalar added to a vector goes to every lane.
    const Block first = Block{} + wanted[0];
    const Block final = Block{} + wanted[length - 1];
    auto matchesAt = [&](qsizetype at) {
        return text[at] == wanted[0] && text[at + length - 1] == wanted[length - 1]
               && std::memcmp(text + at + 1, wanted + 1, static_cast<std::size_t>(length - 2)) == 0;
    };
    auto screen = [&](qsizetype at) {
        Block starts;
        Block ends;
        std::memcpy(&starts, text + at, sizeof starts);
        std::memcpy(&ends, text + at + length - 1, sizeof ends);
        return (starts == first) & (ends == final);
    };
    auto anyLane = [](const auto& block) {
        std::uint64_t halves[2];
        std::memcpy(halves, &block, sizeof halves);
        return (halves[0] | halves[1]) != 0;
    };
    qsizetype at = from;
    for (; at + 31 <= last; at += 32) {
        if (!anyLane(screen(at) | screen(at + 16)))
            continue;
        for (qsizetype candidate = at; candidate < at + 32; ++candidate) {
            if (matchesAt(candidate))
                return candidate;
        }
    }
    for (; at <= last; ++at) {
        if (matchesAt(at))
            return at;
    }
    return -1;
}

// Decodes the scalar value that starts at `at` in well-formed UTF-8.
char32_t scalarAt(QByteArrayView text, qsizetype at)
{
    auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return lead;
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (byte(at + i) & 0x3F);
    return value;
}

qsizetype scalarStartBefore(QByteArrayView text, qsizetype at)
{
    qsizetype start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// Whether a byte position of a UTF-8 text lies between two grapheme clusters.
bool isBoundary(QByteArrayView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return true;
    char32_t before = scalarAt(text, scalarStartBefore(text, at));
    char32_t after = scalarAt(text, at);
    // Below U+0300 there are no combining marks, joiners, prepended or spacing
    // marks: only CR LF stays together.
    if (before < 0x300 && after < 0x300)
        return !(before == u'\r' && after == u'\n');

    // Otherwise ask the Unicode rules about the line around the place: nothing
    // joins across a line feed, so the line decides alone.
    qsizetype lineStart = at;
    while (lineStart > 0 && text[lineStart - 1] != '\n')
        --lineStart;
    qsizetype lineEnd = at;
    while (lineEnd < text.size() && text[lineEnd] != '\n')
        ++lineEnd;
    if (lineEnd < text.size())
        ++lineEnd;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString line = decoder(text.sliced(lineStart, lineEnd - lineStart));
    qsizetype position = 0;
    for (qsizetype i = lineStart; i < at; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80)
            position += byte >= 0xF0 ? 2 : 1;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

} // namespace

SearchSignature::SearchSignature(QByteArrayView form)
{
    auto set = [this](unsigned bit) { bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63); };
    unsigned previous = 0;
    for (qsizetype i = 0; i < form.size(); ++i) {
        unsigned byte = static_cast<unsigned char>(form[i]);
        // Bits 0 to 255: the byte; 256 to 2047: the pair it ends.
        set(byte);
        if (i > 0)
            set(256 + ((previous << 8 | byte) * 2654435761u >> 8) % 1792);
        previous = byte;
    }
}

bool SearchSignature::mayContain(const SearchSignature& query) const
{
    std::uint64_t missing = 0;
    for (std::size_t i = 0; i < bits_.size(); ++i)
        missing |= query.bits_[i] & ~bits_[i];
    return missing == 0;
}

QCollator titleCollator(const QLocale& locale)
{
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    collator.setIgnorePunctuation(false);
    return collator;
}

QByteArray searchForm(const QString& text, const QLocale& locale)
{
    QByteArray form;
    if (!specialCasing(locale) && latin1SearchForm(text, form))
        return form;
    return locale.toLower(text.normalized(QString::NormalizationForm_C)).toCaseFolded().toUtf8();
}

void searchForm(std::string_view utf8, const QLocale& locale, QByteArray& form)
{
    if (!specialCasing(locale) && latin1SearchForm(utf8, form))
        return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    form = searchForm(text, locale);
}

bool contains(QByteArrayView text, QByteArrayView query)
{
    if (query.isEmpty())
        return true;
    qsizetype from = 0;
    while (true) {
        qsizetype at = find(text, query, from);
        if (at < 0)
            return false;
        if (isBoundary(text, at) && isBoundary(text, at + query.size()))
            return true;
        from = at + 1;
    }
}

bool narrows(QByteArrayView query, QByteArrayView previous)
{
    if (!query.startsWith(previous))
        return false;
    if (previous.isEmpty() || previous.size() == query.size())
        return true;
    return isBoundary(query, previous.size());
}

} // namespace LibraryText

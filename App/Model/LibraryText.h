#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCollator>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

// The text rules of the library list: how titles collate and how the search
// matches titles and bodies.
namespace LibraryText {

// The title order of the user's locale, the way a file manager orders names:
// letter case ignored, digit runs compared by their value. The C locale has no
// collation of its own (Qt would compare code points), so it orders as English.
QCollator titleCollator(const QLocale& locale);

// The form in which titles, bodies and queries are compared, as UTF-8: composed
// (NFC), so a precomposed letter and the letter with a combining mark are one;
// lower-cased by `locale`'s rules and then case-folded, so letter case does not
// count. Accents still count.
QByteArray searchForm(const QString& text, const QLocale& locale);
// The same for a text kept as UTF-8 (a leading U+FEFF is part of the text),
// written into `form`, whose memory is reused: for looking through many texts.
void searchForm(std::string_view utf8, const QLocale& locale, QByteArray& form);

// Whether `text` contains `query` (both search forms) at a place that begins
// and ends between two characters (grapheme clusters) of `text`, never inside
// one. Everything contains the empty query.
bool contains(QByteArrayView text, QByteArrayView query);

// Which bytes and pairs of neighbouring bytes a search form holds, folded into
// 2,048 bits. A text that lacks any byte or pair of a query cannot contain it, so
// most texts without a hit are passed over without being searched.
class SearchSignature {
public:
    SearchSignature() = default;
    explicit SearchSignature(QByteArrayView form);

    // False when a text with this signature cannot contain a query with `query`'s.
    bool mayContain(const SearchSignature& query) const;

private:
    std::array<std::uint64_t, 32> bits_{};
};

// Whether every text that contains `query` also contains `previous` (both
// search forms), so a search for `query` need only look among the hits of
// `previous`: `query` goes on from `previous` after a whole character.
bool narrows(QByteArrayView query, QByteArrayView previous);

} // namespace LibraryText

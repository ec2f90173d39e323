#include "LibraryText.h"

#include <QCollator>

#include <gtest/gtest.h>

namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale turkish(QLocale::Turkish, QLocale::Turkey);

struct SearchCase {
    const char* name;
    const char* text;
    const char* query;
    bool found;
    QLocale locale = english;
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class LibrarySearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LibrarySearch, FindsTheQueryOnlyAsWholeCharactersIgnoringCase)
{
    const SearchCase& c = GetParam();
    QByteArray text = LibraryText::searchForm(QString::fromUtf8(c.text), c.locale);
    QByteArray query = LibraryText::searchForm(QString::fromUtf8(c.query), c.locale);
    EXPECT_EQ(LibraryText::contains(text, query), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibrarySearch,
    ::testing::Values(
        SearchCase{"letter case does not count", "CAFE notes", "Cafe", true},
        SearchCase{"accents count", "my caf\u00E9", "Cafe", false},
        SearchCase{"an accented query finds its letter in another case", "MY CAF\u00C9", "caf\u00E9", true},
        SearchCase{"a composed query finds a decomposed text", "cafe\u0301 au lait", "caf\u00E9", true},
        SearchCase{"a decomposed query finds a composed text", "caf\u00E9 au lait", "cafe\u0301", true},
        SearchCase{"a single space finds a space", "two words", " ", true},
        SearchCase{"a single space needs one", "oneword", " ", false},
        SearchCase{"leading spaces must match too", "CAFE notes", " notes", true},
        SearchCase{"trailing spaces must match too", "CAFE notes", "notes ", false},
        SearchCase{"no hit on a letter that carries another mark", "e\u0301\u0302", "\u00E9", false},
        SearchCase{"a later whole hit counts", "e\u0301\u0302 e\u0301", "\u00E9", true},
        SearchCase{"no hit on a Greek letter that carries a mark", "\u03B1\u0342 \u03B2", "\u03B1", false},
        SearchCase{"a hit beside Cyrillic letters", "\u0440\u0435\u0447\u044C", "\u0435\u0447", true},
        SearchCase{"a line end ends the context of a mark", "a\u0301\nb\u0301\n\u00E1", "\u00E1", true},
        SearchCase{"the micro sign is Greek mu", "10 \u00B5s", "\u039Cs", true},
        SearchCase{"no hit on one person of a family emoji", "\U0001F469\u200D\U0001F469\u200D\U0001F467", "\U0001F469",
                   false},
        SearchCase{"no hit across two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1EA\U0001F1EB",
                   false},
        SearchCase{"a whole flag is a hit", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7", true},
        SearchCase{"a line feed inside a CR LF pair is no hit", "one\r\ntwo", "\n", false},
        SearchCase{"a whole CR LF pair is a hit", "one\r\ntwo", "\r\n", true},
        SearchCase{"final and medial sigma are one letter", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2",
                   true},
        SearchCase{"everything contains the empty query", "", "", true},
        SearchCase{"Turkish capital I is dotless i", "KITAP", "k\u0131tap", true, turkish},
        SearchCase{"elsewhere capital I is i", "KITAP", "k\u0131tap", false}));

struct NarrowCase {
    const char* name;
    const char* query;
    const char* previous;
    bool narrows;
};

void PrintTo(const NarrowCase& c, std::ostream* os)
{
    *os << c.name;
}

class LibrarySearchNarrowing : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(LibrarySearchNarrowing, HoldsOnlyWhenTheQueryGoesOnAfterAWholeCharacter)
{
    const NarrowCase& c = GetParam();
    QByteArray query = LibraryText::searchForm(QString::fromUtf8(c.query), english);
    QByteArray previous = LibraryText::searchForm(QString::fromUtf8(c.previous), english);
    EXPECT_EQ(LibraryText::narrows(query, previous), c.narrows);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibrarySearchNarrowing,
                         ::testing::Values(NarrowCase{"a letter typed on", "Caf", "ca", true},
                                           NarrowCase{"the same query", "ca", "CA", true},
                                           NarrowCase{"a letter taken away", "c", "ca", false},
                                           NarrowCase{"another query", "cb", "ca", false},
                                           NarrowCase{"an accent typed on composes", "cafe\u0301", "cafe", false},
                                           NarrowCase{"half a flag", "\U0001F1E9\U0001F1EA", "\U0001F1E9", false},
                                           NarrowCase{"from nothing", "a", "", true}));

// Most text is Latin-1, which takes a shorter road to its search form: it must
// end where the full Unicode rules end.
TEST(LibrarySearchForm, LatinOneTextTakesTheSameFormByEitherRoad)
{
    QString all;
    for (char16_t c = 1; c < 0x100; ++c)
        all += QChar(c);
    for (const QLocale& locale : {english, QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QByteArray full = locale.toLower(all.normalized(QString::NormalizationForm_C)).toCaseFolded().toUtf8();
        EXPECT_EQ(LibraryText::searchForm(all, locale), full) << qPrintable(locale.name());
    }
    // Where the locale has rules of its own for Latin-1 letters, they hold.
    EXPECT_EQ(LibraryText::searchForm(QStringLiteral("KITAP"), turkish), QByteArray("k\xC4\xB1tap"));
    EXPECT_EQ(LibraryText::searchForm(QStringLiteral("\u00CC"), QLocale(QLocale::Lithuanian, QLocale::Lithuania)),
              QStringLiteral("i\u0307\u0300").toUtf8());
}

// Stored texts take their form straight from UTF-8, sixteen ASCII bytes at a
// time where they can: the form must be the one the text itself takes.
TEST(LibrarySearchForm, StoredTextTakesTheFormOfTheTextItHolds)
{
    QString latin1;
    for (char16_t c = 1; c < 0x100; ++c)
        latin1 += QChar(c);
    const QStringList texts = {
        QString(),
        QStringLiteral("PLAIN ASCII TEXT OF MORE THAN SIXTEEN BYTES, Mixed Case @[`{ and NUMBERS 0123456789"),
        latin1,
        QStringLiteral("Caf\u00C9 NA\u00CFVE \u00B5 \u00DF \u00D7 and then forty more ASCII LETTERS AFTER IT"),
        QStringLiteral("\uFEFFA leading mark stays"),
        QStringLiteral("Greek \u0391\u0392\u0393 and Cyrillic \u0416\u0418 after SIXTEEN ascii BYTES"),
        QStringLiteral("e\u0301 composed, Kelvin \u212A, long s \u017F, emoji \U0001F3A4\r\nEND"),
        QStringLiteral("nul ") + QChar(0) + QStringLiteral(" INSIDE a text LONGER than sixteen"),
    };
    for (const QLocale& locale : {english, turkish, QLocale(QLocale::Lithuanian, QLocale::Lithuania)}) {
        for (const QString& text : texts) {
            const QByteArray utf8 = text.toUtf8();
            QByteArray form("left over from before");
            LibraryText::searchForm(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), locale,
                                    form);
            EXPECT_EQ(form, LibraryText::searchForm(text, locale)) << qPrintable(locale.name() + ": " + text);
        }
    }
}

TEST(LibraryTitleCollation, OrdersLikeAFileManagerEvenInTheCLocale)
{
    for (const QLocale& locale : {english, QLocale::c()}) {
        QCollator collator = LibraryText::titleCollator(locale);
        EXPECT_LT(collator.compare(QStringLiteral("Take 2"), QStringLiteral("Take 10")), 0)
            << qPrintable(locale.name());
        EXPECT_EQ(collator.sortKey(QStringLiteral("apple")).compare(collator.sortKey(QStringLiteral("Apple"))), 0);
        EXPECT_LT(collator.compare(QStringLiteral("Apple"), QStringLiteral("banana")), 0);
        EXPECT_NE(collator.compare(QStringLiteral("cafe"), QStringLiteral("caf\u00E9")), 0);
    }
}

} // namespace

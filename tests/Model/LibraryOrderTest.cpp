/*
 * Tests the comparison that puts library scripts in order. Each key is built from a Fields value
 * set through chained setters, and its title becomes a collation sort key held by one shared
 * Titles store. A parameterized suite checks pairs of keys in both directions under the rule that
 * ruleFor picks from a section and a sort mode. Two more tests check that ids compare by their
 * upper-case text, and that precedes is a strict total order, so shuffled inputs always sort to
 * the same list.
 */
#include "LibraryOrder.h"
#include "LibrarySection.h"
#include "LibraryText.h"

#include <QCollator>
#include <QCollatorSortKey>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace {

using LibraryOrder::distantPast;
using LibraryOrder::largestOrder;

// Dereferences the result of fromString without a check, so every text passed here must parse.
ScriptId id(const char* text)
{
    return *ScriptId::fromString(text);
}

// The two ids differ only in the first hex digit, 0 against F, so lowId comes first when ids
// compare by their text.
const ScriptId lowId = id("00000000-0000-4000-8000-000000000001");
const ScriptId highId = id("F0000000-0000-4000-8000-000000000001");

// Titles keep their collation keys alive for the keys that point at them.
class Titles {
public:
    Titles()
        : collator_(LibraryText::titleCollator(QLocale(QLocale::English, QLocale::UnitedStates)))
    {
    }
    // Returns a pointer into the deque. A deque's push_back never moves the elements already in
    // it, so pointers handed out earlier stay valid, which a vector would not guarantee.
    const QCollatorSortKey* key(const QString& title)
    {
        keys_.push_back(collator_.sortKey(title));
        return &keys_.back();
    }

private:
    QCollator collator_;
    // Only grows and is never cleared, so every pointer from key() lives for the whole test run.
    std::deque<QCollatorSortKey> keys_;
};

Titles& titles()
{
    // A function-local static, built on first use, so all tests share one collator and one key
    // store.
    static Titles shared;
    return shared;
}

// Defaults are not deleted, unpinned, an empty title, modified at 0, no created date and no manual
// order. Each setter returns *this so calls can chain.
struct Fields {
    std::optional<double> deletedAt;
    bool pinned = false;
    const char* title = "";
    double modified = 0;
    std::optional<double> created;
    std::optional<std::int64_t> manualOrder;

    Fields& deleted(double at)
    {
        deletedAt = at;
        return *this;
    }
    Fields& pin()
    {
        pinned = true;
        return *this;
    }
    Fields& titled(const char* text)
    {
        title = text;
        return *this;
    }
    Fields& edited(double at)
    {
        modified = at;
        return *this;
    }
    Fields& made(double at)
    {
        created = at;
        return *this;
    }
    Fields& order(std::int64_t number)
    {
        manualOrder = number;
        return *this;
    }
};

// Starts a setter chain from the defaults; a bare {} in a case means the same defaults.
Fields with()
{
    return {};
}

LibraryOrderKey key(const Fields& fields, ScriptId scriptId)
{
    LibraryOrderKey key;
    key.deletedAt = fields.deletedAt;
    key.pinned = fields.pinned;
    // Makes a new sort key on each call, so two keys with one title point at different but equal
    // sort keys.
    key.title = titles().key(QString::fromUtf8(fields.title));
    key.modified = fields.modified;
    key.created = fields.created;
    key.manualOrder = fields.manualOrder;
    key.id = scriptId;
    return key;
}

struct OrderCase {
    const char* name;
    QString section;
    QString sort;
    Fields first;
    Fields second;
    // The two tie on every step before the id.
    bool byId = false;
};

// Lets gtest print a failing parameter as its case name.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case lists two scripts in library order. Unless the case is decided by the
// id, the second has the smaller id, so falling through to the id would put it first.
class LibraryOrderPairs : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LibraryOrderPairs, PutTheFirstBeforeTheSecondAndNeverTheReverse)
{
    const OrderCase& c = GetParam();
    auto rule = LibraryOrder::ruleFor(c.section, c.sort);
    // With byId, the first key gets lowId so the id tie-break favours it. Otherwise it gets
    // highId, so only an earlier step can put it first. Checking both directions also fails a tie,
    // where both calls return false.
    LibraryOrderKey first = key(c.first, c.byId ? lowId : highId);
    LibraryOrderKey second = key(c.second, c.byId ? highId : lowId);
    EXPECT_TRUE(LibraryOrder::precedes(first, second, rule));
    EXPECT_FALSE(LibraryOrder::precedes(second, first, rule));
}

const QString scripts = LibrarySection::scripts;
const QString deleted = LibrarySection::recentlyDeleted;

// The cases walk the steps in turn: deletion date (only in Recently Deleted), then pin, then the
// sort mode, then the id. For example, deleted at 200 beats a pinned script deleted at 100, so a
// later deletion comes first. distantPast counts as no date, largestOrder counts as no number, NaN
// counts as the earliest time, and the unknown mode "manual" falls back to Manual.
INSTANTIATE_TEST_SUITE_P(
    Steps, LibraryOrderPairs,
    ::testing::Values(
        OrderCase{"an unpinned script deleted later comes before a pinned one deleted earlier", deleted, "Manual",
                  with().deleted(200).order(9), with().deleted(100).pin().order(0)},
        OrderCase{"scripts deleted at one instant follow the pin", deleted, "Manual",
                  with().deleted(100).pin().order(9), with().deleted(100).order(0)},
        OrderCase{"a deletion date comes before a missing one", deleted, "Manual", with().deleted(-1e10).order(9),
                  with().pin().order(0)},
        OrderCase{"a date equal to the distant past ties with a missing one",
                  deleted,
                  "Manual",
                  with().deleted(distantPast).pin(),
                  {}},
        OrderCase{"outside Recently Deleted the deletion date does not count", scripts, "Manual",
                  with().deleted(100).order(0), with().deleted(200).order(1)},
        OrderCase{"pinned first", scripts, "Manual", with().pin().order(5), with().order(0)},
        OrderCase{"manual: smaller number first", scripts, "Manual", with().order(-3), with().order(2)},
        OrderCase{"manual: numbered before unnumbered", scripts, "Manual", with().order(largestOrder - 1), {}},
        OrderCase{"manual: equal numbers go by id", scripts, "Manual", with().order(4), with().order(4), true},
        OrderCase{"manual: the largest number ties with none and goes by id",
                  scripts,
                  "Manual",
                  {},
                  with().order(largestOrder),
                  true},
        OrderCase{"an unknown sort mode orders like Manual", scripts, "manual", with().order(1), with().order(2)},
        OrderCase{"title: digit runs by value", scripts, "Title", with().titled("Take 2"), with().titled("Take 10")},
        OrderCase{"title: apple before banana", scripts, "Title", with().titled("apple"), with().titled("banana")},
        OrderCase{"title: Apple before banana", scripts, "Title", with().titled("Apple"), with().titled("banana")},
        OrderCase{"title: letter case ties and goes by id", scripts, "Title", with().titled("Apple"),
                  with().titled("apple"), true},
        OrderCase{"title: accents count", scripts, "Title", with().titled("cafe"), with().titled("caf\u00E9")},
        OrderCase{"last edited: later first", scripts, "Last edited", with().edited(20), with().edited(10)},
        OrderCase{"last edited: equal times go by id", scripts, "Last edited", with().edited(10), with().edited(10),
                  true},
        OrderCase{"created: later first", scripts, "Created", with().made(20), with().made(10)},
        OrderCase{"created: dated before undated", scripts, "Created", with().made(-1e10), {}},
        OrderCase{"created: two undated go by id", scripts, "Created", {}, {}, true},
        OrderCase{"created: the distant past ties with none and goes by id",
                  scripts,
                  "Created",
                  {},
                  with().made(distantPast),
                  true},
        OrderCase{"a date that is not a number counts as the earliest", scripts, "Last edited", with().edited(-1e15),
                  with().edited(std::nan(""))}));

TEST(LibraryOrder, IdsCompareByTheirUpperCaseTextNotByQUuidOrder)
{
    // QUuid's own order compares the variant first and would swap these two.
    QUuid dceVariant(QStringLiteral("10000000-0000-0000-8000-000000000000"));
    QUuid microsoftVariant(QStringLiteral("00000000-0000-0000-C000-000000000000"));
    // Confirms that QUuid itself puts dceVariant first. The expectations below then show that
    // precedes does not use QUuid's order.
    ASSERT_TRUE(dceVariant < microsoftVariant);

    LibraryOrderKey a;
    a.id = LibraryOrder::idOf(dceVariant);
    LibraryOrderKey b;
    b.id = LibraryOrder::idOf(microsoftVariant);
    // A default Rule, and keys that differ only in their id, so the id alone decides.
    LibraryOrder::Rule rule;
    EXPECT_TRUE(LibraryOrder::precedes(b, a, rule));
    EXPECT_FALSE(LibraryOrder::precedes(a, b, rule));

    // Digits come before letters, as in the canonical text.
    for (const char* text : {"9FFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF", "A0000000-0000-4000-8000-000000000000"}) {
        QUuid uuid(QString::fromLatin1(text));
        // The text form keeps upper case, and uuidOf gives back the same QUuid.
        EXPECT_EQ(LibraryOrder::idOf(uuid).toString(), text);
        EXPECT_EQ(LibraryOrder::uuidOf(LibraryOrder::idOf(uuid)), uuid);
    }
    // '9' sorts before 'A' in the text, so the 9F… id comes first.
    EXPECT_LT(id("9FFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"), id("A0000000-0000-4000-8000-000000000000"));
}

// A library full of ties: every sort of every shuffle gives the same list, and the
// comparison is a strict total order over it.
TEST(LibraryOrder, IsATotalOrderSoShuffledInputsSortAlike)
{
    // A fixed seed keeps the ids and the shuffles the same on every run.
    std::mt19937 random(17);
    const char* names[] = {"Take 2", "take 2", "Take 10", "apple", "Apple", "banana", "", " "};
    std::vector<LibraryOrderKey> keys;
    // The fields cycle on different moduli, so many keys tie on several steps. For example, i = 0
    // is deleted at 100, pinned, titled "Take 2", modified at NaN, created at distantPast, and has
    // no manual order because 0 % 5 == 0.
    for (int i = 0; i < 48; ++i) {
        Fields fields;
        if (i % 3 == 0)
            fields.deletedAt = (i % 6 == 0) ? std::optional<double>(100) : std::optional<double>(distantPast);
        fields.pinned = i % 4 == 0;
        fields.title = names[i % 8];
        fields.modified = i % 5 == 0 ? std::nan("") : double(i % 3);
        if (i % 2 == 0)
            fields.created = i % 4 == 0 ? distantPast : 7.0;
        if (i % 5 != 0)
            fields.manualOrder = i % 7 == 0 ? largestOrder : i % 3;
        // bytes[15] = i makes all 48 ids distinct. The random bytes[0] keeps id order from
        // following i.
        ScriptId::Bytes bytes{};
        bytes[0] = static_cast<std::uint8_t>(random());
        bytes[15] = static_cast<std::uint8_t>(i);
        keys.push_back(key(fields, ScriptId(bytes)));
    }
    for (const QString& section : LibrarySection::all()) {
        for (const QString& sort : LibrarySortMode::all()) {
            auto rule = LibraryOrder::ruleFor(section, sort);
            auto before = [&](const LibraryOrderKey& a, const LibraryOrderKey& b) {
                return LibraryOrder::precedes(a, b, rule);
            };
            for (const auto& a : keys) {
                // Irreflexive: no key precedes itself.
                EXPECT_FALSE(before(a, a));
                for (const auto& b : keys) {
                    // Ids are distinct, so any two different keys must be ordered strictly one
                    // way.
                    if (a.id == b.id)
                        continue;
                    // Exactly one direction holds, so there are no ties and no contradictions.
                    EXPECT_NE(before(a, b), before(b, a)) << qPrintable(section) << " / " << qPrintable(sort);
                    for (const auto& c : keys) {
                        // Transitivity is checked over every triple, 48³ = 110,592 checks for each
                        // rule.
                        if (before(a, b) && before(b, c)) {
                            EXPECT_TRUE(before(a, c));
                        }
                    }
                }
            }
            // The first round's order becomes the expected one. std::sort is not stable, so later
            // shuffles match only because no two keys tie.
            std::vector<ScriptId> expected;
            for (int round = 0; round < 5; ++round) {
                std::vector<LibraryOrderKey> shuffled = keys;
                std::shuffle(shuffled.begin(), shuffled.end(), random);
                std::sort(shuffled.begin(), shuffled.end(), before);
                std::vector<ScriptId> sorted;
                for (const auto& k : shuffled)
                    sorted.push_back(k.id);
                if (round == 0)
                    expected = sorted;
                EXPECT_EQ(sorted, expected);
            }
        }
    }
}

} // namespace

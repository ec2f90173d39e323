// Properties of the merge planner over randomised libraries (fixed seeds).

#include "ScriptSyncTestValues.h"

#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <bit>
#include <cmath>
#include <random>

using namespace SyncTest;

namespace {

constexpr double now = 760'000'000.5;

// Each test gets one mt19937_64, so a seed gives the same libraries on every run. Each value
// depends on every draw before it, so reordering the calls changes all later data.
class RandomLibraries {
public:
    explicit RandomLibraries(std::uint64_t seed)
        : random_(seed)
    {
    }

    std::uint64_t next() { return random_(); }
    // True for about percent out of every 100 draws.
    bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

    ScriptId randomId()
    {
        ScriptId::Bytes bytes{};
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random_());
        bytes[0] &= 0x7F; // generated recovery ids start at 0x80 and can never collide
        return ScriptId(bytes);
    }

    // Any finite double, from its bits: subnormals, huge and negative values included.
    double anyDate()
    {
        // Draws again while the bits encode NaN or an infinity, which happens when all exponent
        // bits are set.
        while (true) {
            const double date = std::bit_cast<double>(random_());
            if (std::isfinite(date))
                return date;
        }
    }

    double date()
    {
        // 30% of dates come from any bit pattern. The rest lie between 600,000,000 and about
        // 600,097,656, in steps of 1/1024.
        return chance(30) ? anyDate() : 600'000'000.0 + static_cast<double>(random_() % 100'000'000) / 1024.0;
    }

    std::string text(std::size_t maxCodePoints)
    {
        // A range is picked uniformly whatever its size, then a code point within it, so small
        // ranges weigh as much as large ones. No range covers the surrogates D800 to DFFF, so
        // every code point converts to UTF-8.
        static constexpr std::pair<char32_t, char32_t> ranges[] = {
            {0x00, 0x7F}, // ASCII, control characters, quotes and backslashes included
            {0x20, 0x7E}, // printable ASCII, twice as likely
            {0x20, 0x7E},        {0xC0, 0xFF}, // Latin-1 letters with precomposed accents
            {0x300, 0x36F}, // combining marks
            {0x1100, 0x11FF}, // Hangul jamo
            {0xAC00, 0xD7A3}, // Hangul syllables
            {0x4E00, 0x9FFF}, // CJK
            {0xE000, 0xFFFF}, // private use up to the last BMP code point
            {0x1F300, 0x1F6FF}, // emoji
            {0x10000, 0x10FFFF},
        };
        // From zero up to maxCodePoints code points, so empty texts occur.
        const std::size_t length = random_() % (maxCodePoints + 1);
        icu::UnicodeString out;
        for (std::size_t i = 0; i < length; ++i) {
            const auto& [low, high] = ranges[random_() % std::size(ranges)];
            out.append(static_cast<UChar32>(low + random_() % (high - low + 1)));
        }
        std::string utf8;
        out.toUTF8String(utf8);
        return utf8;
    }

    ScriptSyncValue value(ScriptId scriptId)
    {
        // Two texts of up to 12 and 80 code points and a date come first. Optional and boolean
        // fields follow, each set by chance, and the 64-bit integer may take any value, negatives
        // included.
        return ScriptSyncValue(
            scriptId, text(12), text(80), date(), chance(70) ? std::optional<double>(date()) : std::nullopt,
            chance(50) ? std::optional<std::int64_t>(static_cast<std::int64_t>(random_())) : std::nullopt, chance(20),
            chance(20), chance(20) ? std::optional<double>(date()) : std::nullopt);
    }

    // An edit of one or a few fields.
    ScriptSyncValue edited(ScriptSyncValue value)
    {
        // Every branch changes the value. Text is appended to. modified moves by one representable
        // step, which only a bit-exact comparison detects. The last two branches toggle a field's
        // presence.
        switch (random_() % 5) {
        case 0:
            value.body += text(5) + "!";
            break;
        case 1:
            value.title += "?";
            break;
        case 2:
            value.modified = std::nextafter(value.modified, INFINITY);
            break;
        case 3:
            value.deletedAt = value.deletedAt ? std::nullopt : std::optional<double>(date());
            break;
        default:
            value.manualOrder = value.manualOrder ? std::nullopt : std::optional<std::int64_t>(0);
            break;
        }
        return value;
    }

    struct Library {
        ScriptSyncValueMap local;
        ScriptSyncEntryMap remote;
        ScriptSyncEntryMap baseline;
    };

    // Every id takes one of the combinations the merge accepts (the cloud never
    // lacks what the baseline holds).
    Library library(std::size_t scripts)
    {
        Library library;
        for (std::size_t i = 0; i < scripts; ++i) {
            const ScriptId scriptId = randomId();
            std::optional<ScriptSyncEntry> base;
            // The baseline holds nothing for a quarter of ids, a tombstone for a quarter and a
            // script for half.
            const std::uint64_t baseKind = random_() % 4;
            if (baseKind == 1)
                base = ScriptSyncEntry::tombstone();
            else if (baseKind >= 2)
                base = ScriptSyncEntry(value(scriptId));
            const std::optional<ScriptSyncValue> baseValue = base ? base->script : std::nullopt;

            std::optional<ScriptSyncValue> local;
            switch (random_() % 3) {
            case 0:
                break; // absent: deleted permanently here when the baseline knows it
            case 1:
                // Local is an edit of the base, or a new value when there is no base script.
                local = baseValue ? edited(*baseValue) : value(scriptId);
                break;
            default:
                // Local is unchanged from the base.
                local = baseValue ? baseValue : std::optional<ScriptSyncValue>(value(scriptId));
                break;
            }

            std::optional<ScriptSyncEntry> remote;
            // The cloud keeps the base, deletes, makes the same edit as here, edits the base its
            // own way, or holds a fresh value.
            switch (random_() % 5) {
            case 0:
                remote = base;
                break;
            case 1:
                remote = ScriptSyncEntry::tombstone();
                break;
            case 2:
                if (local) {
                    // The same edit, possibly in another normalisation form.
                    ScriptSyncValue same = *local;
                    if (chance(50))
                        same.body = decomposed(same.body);
                    remote = ScriptSyncEntry(same);
                }
                break;
            case 3:
                remote = ScriptSyncEntry(baseValue ? edited(*baseValue) : value(scriptId));
                break;
            default:
                remote = ScriptSyncEntry(value(scriptId));
                break;
            }
            // Case 2 leaves the cloud empty when there is no local script; restoring the base
            // keeps the id within the accepted combinations.
            if (base && !remote)
                remote = base;
            // An id present nowhere is dropped, so a library can hold fewer than `scripts` ids.
            if (!base && !local && !remote)
                continue;

            if (local)
                library.local.insert_or_assign(scriptId, *local);
            if (remote)
                library.remote.insert_or_assign(scriptId, *remote);
            if (base)
                library.baseline.insert_or_assign(scriptId, *base);
        }
        return library;
    }

    static std::string decomposed(const std::string& text)
    {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        std::string out;
        nfd->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
        // NFD splits precomposed letters into a base letter plus combining marks, for example
        // U+00E9 into e and U+0301: the bytes differ but the text is canonically equal. If ICU
        // fails, the input is returned unchanged.
        return U_SUCCESS(status) ? out : text;
    }

private:
    std::mt19937_64 random_;
};

// Recovery ids in their own range (first byte 0x80 and up).
class CountingIds {
public:
    // Each call increments the counter and writes it big-endian into the last eight bytes, after a
    // leading 0x80, so the third id is 80 00 … 00 03. The lambda captures this, so CountingIds
    // must outlive the generator.
    ScriptSync::RecoveryIdGenerator generator()
    {
        return [this] {
            ScriptId::Bytes bytes{};
            bytes[0] = 0x80;
            const std::uint64_t n = ++calls_;
            for (int i = 0; i < 8; ++i)
                bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
            return ScriptId(bytes);
        };
    }
    std::uint64_t calls() const { return calls_; }

private:
    std::uint64_t calls_ = 0;
};

// `kept` is `edit` as the merge may keep it: under its own or a new id, with
// the recovered-copy suffix, and moved to Recently Deleted at `now`.
bool keeps(const ScriptSyncValue& kept, const ScriptSyncValue& edit)
{
    // Only a copy under a new id may carry the recovered-copy suffix; under the same id the title
    // must match exactly.
    const bool sameTitle = kept.title == edit.title
                           || (kept.id != edit.id && kept.title.str() == edit.title.str() + " (Recovered copy)");
    // The deletion date is either bit-identical or set to now on an edit that had none.
    const bool sameDeletion = sameBits(kept.deletedAt, edit.deletedAt) || (!edit.deletedAt && kept.deletedAt == now);
    return sameTitle && sameDeletion && kept.body == edit.body && sameBits(kept.modified, edit.modified)
           && sameBits(kept.created, edit.created) && kept.manualOrder == edit.manualOrder && kept.pinned == edit.pinned
           && kept.archived == edit.archived;
}

bool isKept(const ScriptSyncValueMap& result, const ScriptSyncValue& edit)
{
    // Scans the whole result, because a kept edit may sit under a generated id.
    for (const auto& [resultId, value] : result) {
        if (keeps(value, edit))
            return true;
    }
    return false;
}

class MergeProperties : public ::testing::TestWithParam<std::uint64_t> {};

// An edit is a local value or cloud script that differs from the baseline entry for its id; each
// one must survive somewhere in the result.
TEST_P(MergeProperties, NoEditIsLost)
{
    RandomLibraries random(GetParam());
    const auto [local, remote, baseline] = random.library(300);
    CountingIds ids;
    const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, baseline, now, ids.generator());

    std::size_t edits = 0;
    for (const auto& [scriptId, value] : local) {
        const auto base = baseline.find(scriptId);
        if (base != baseline.end() && base->second == ScriptSyncEntry(value))
            continue;
        ++edits;
        EXPECT_TRUE(isKept(plan.result, value)) << "local edit lost: " << describeForTest(value);
    }
    for (const auto& [scriptId, remoteEntry] : remote) {
        const auto base = baseline.find(scriptId);
        // Tombstones carry no script to keep, and cloud entries equal to the baseline are not
        // edits.
        if (!remoteEntry.script || (base != baseline.end() && base->second == remoteEntry))
            continue;
        ++edits;
        EXPECT_TRUE(isKept(plan.result, *remoteEntry.script))
            << "cloud edit lost: " << describeForTest(*remoteEntry.script);
    }
    EXPECT_GT(edits, 100U); // the libraries do exercise the property
}

TEST_P(MergeProperties, PlanIsConsistent)
{
    RandomLibraries random(GetParam());
    const auto [local, remote, baseline] = random.library(300);
    CountingIds ids;
    const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, baseline, now, ids.generator());

    // The plan records the local library it was computed from.
    EXPECT_EQ(plan.expectedLocal(), local);
    // The new baseline is the cloud with every upload written over it.
    ScriptSyncEntryMap expectedBaseline = remote;
    for (const auto& [scriptId, upload] : plan.uploads)
        expectedBaseline.insert_or_assign(scriptId, upload);
    EXPECT_EQ(plan.baseline, expectedBaseline);
    // Every result key names its value's own id.
    for (const auto& [scriptId, value] : plan.result)
        EXPECT_EQ(value.id, scriptId);
    // Every generated id is a recovered copy in the result, and each is counted.
    std::uint64_t copies = 0;
    // randomId clears the top bit of the first byte, so only generated ids reach 0x80 and above.
    for (const auto& [scriptId, value] : plan.result)
        copies += scriptId.bytes()[0] >= 0x80 ? 1 : 0;
    EXPECT_EQ(copies, ids.calls());
    // The count covers at least every copy under a generated id, and each seed's library must lead
    // to some recovery.
    EXPECT_GE(static_cast<std::uint64_t>(plan.recoveredCount), copies);
    EXPECT_GT(plan.recoveredCount, 0);
}

TEST_P(MergeProperties, MergingTheAgreedStateAgainChangesNothing)
{
    RandomLibraries random(GetParam());
    const auto [local, remote, baseline] = random.library(300);
    CountingIds ids;
    const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, baseline, now, ids.generator());

    CountingIds moreIds;
    // Fed back as local, cloud and baseline at now + 30, the agreed state must be a fixed point:
    // no uploads, no change and no copies.
    const ScriptSyncPlan again = ScriptSync::reconcile(plan.result, plan.baseline, plan.baseline, now + 30,
                                                       moreIds.generator());
    EXPECT_TRUE(again.uploads.empty());
    EXPECT_EQ(again.result, plan.result);
    EXPECT_EQ(again.baseline, plan.baseline);
    EXPECT_EQ(again.recoveredCount, 0);
    EXPECT_EQ(moreIds.calls(), 0U);

    // Acknowledging with nothing touched meanwhile applies the plan as it is.
    const ScriptSyncAcknowledgement ack = ScriptSync::acknowledge(plan, local, baseline, plan.baseline);
    EXPECT_EQ(ack.local, plan.result);
    EXPECT_EQ(ack.baseline, plan.baseline);
}

bool identicalMaps(const ScriptSyncValueMap& a, const ScriptSyncValueMap& b)
{
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && identical(x.second, y.second);
           });
}

bool identicalMaps(const ScriptSyncEntryMap& a, const ScriptSyncEntryMap& b)
{
    // Tombstones match only tombstones; scripts are compared with identical.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second.script.has_value() == y.second.script.has_value()
                      && (!x.second.script || identical(*x.second.script, *y.second.script));
           });
}

TEST_P(MergeProperties, JsonFormRoundTripsExactly)
{
    RandomLibraries random(GetParam());
    const auto [local, remote, baseline] = random.library(200);
    CountingIds ids;
    const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, baseline, now, ids.generator());

    // Decoding the encoded plan must give back every map exactly, as identical judges it.
    const ScriptSyncPlan read = ScriptSyncJson::decodePlan(ScriptSyncJson::encode(plan));
    EXPECT_TRUE(identicalMaps(read.expectedLocal(), plan.expectedLocal()));
    EXPECT_TRUE(identicalMaps(read.result, plan.result));
    EXPECT_TRUE(identicalMaps(read.uploads, plan.uploads));
    EXPECT_TRUE(identicalMaps(read.baseline, plan.baseline));
    EXPECT_EQ(read.recoveredCount, plan.recoveredCount);

    EXPECT_TRUE(identicalMaps(ScriptSyncJson::decodeEntryMap(ScriptSyncJson::encode(remote)), remote));
    EXPECT_TRUE(identicalMaps(ScriptSyncJson::decodeValueMap(ScriptSyncJson::encode(local)), local));
    // The document path (nlohmann's writer and parser) agrees.
    EXPECT_TRUE(identicalMaps(
        ScriptSyncJson::entryMapFromJson(nlohmann::json::parse(ScriptSyncJson::toJson(remote).dump())), remote));

    // Dates from any bit pattern.
    for (int i = 0; i < 2000; ++i) {
        // Uses a default-constructed id, with modified drawn from any finite bit pattern,
        // subnormals and negatives included, to stress date encoding.
        ScriptSyncValue value = random.value(ScriptId());
        value.modified = random.anyDate();
        ASSERT_TRUE(identical(ScriptSyncJson::decodeValue(ScriptSyncJson::encode(value)), value))
            << ScriptSyncJson::encode(value);
    }
}

// Each property runs once for every fixed seed.
INSTANTIATE_TEST_SUITE_P(Seeds, MergeProperties, ::testing::Values(1U, 2U, 3U, 20240601U, 987654321U));

} // namespace

/*
 * Checks ScriptSync::acknowledge and ScriptSync::interruptedRecoveryCopies. acknowledge takes a
 * sync plan, the library as it stands when the sync ends, the baseline from before the sync and
 * the cloud entries, and returns the local map and the baseline to keep. A table of one-script
 * cases varies every input for id 1, while the plan also adds an unrelated id 2, and one test
 * checks every row. Further tests cover several untouched ids at once and an edit made during the
 * sync reaching the next reconcile. The recovery-copy tests draw new ids from a generator, and
 * those ids must neither repeat nor reuse an id in use.
 */
#include "ScriptSyncTestValues.h"

#include <gtest/gtest.h>

using namespace SyncTest;

namespace {

constexpr double now = 750'000'000.25;

// Builds a plan from the three maps the cases vary, with an empty third argument and a trailing 0.
// Callers pass the cloud entries as the plan's baseline, which is what a plan without uploads
// holds (see PlanIsConsistent in the property tests).
ScriptSyncPlan planOf(ScriptSyncValueMap expectedLocal, ScriptSyncValueMap result, ScriptSyncEntryMap baseline)
{
    return ScriptSyncPlan(std::move(expectedLocal), std::move(result), {}, std::move(baseline), 0);
}

// ---------------------------------------------------------------------------
// Acknowledgement: one script per case, id 1.

struct AcknowledgeCase {
    // Becomes the generated test name, and is all that PrintTo shows.
    const char* name;
    std::optional<ScriptSyncValue> expected; // plan's expectedLocal[id]
    std::optional<ScriptSyncValue> result; // plan's result[id]
    std::optional<ScriptSyncValue> current; // current[id]
    std::optional<ScriptSyncEntry> previous; // previousBaseline[id]
    std::optional<ScriptSyncEntry> remote; // remote[id]
    // The local value acknowledge must keep for id 1; nullopt means id 1 must be absent from
    // ack.local.
    std::optional<ScriptSyncValue> wantLocal;
    // The baseline entry expected for id 1; nullopt means no entry at all, which is not the same
    // as a tombstone.
    std::optional<ScriptSyncEntry> wantBaseline;
};

// googletest finds this through argument-dependent lookup, so a failure names the row instead of
// dumping its optional fields.
void PrintTo(const AcknowledgeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Four distinct versions of script 1: the plan's expectation, the cloud's copy, an edit made while
// the sync ran, and the entry agreed by the previous sync.
const ScriptSyncValue before = script(id(1), "before the sync");
const ScriptSyncValue fromCloud = script(id(1), "from the cloud", 720'000'000.0);
const ScriptSyncValue editedDuring = script(id(1), "edited during the sync", 730'000'000.0);
const ScriptSyncEntry previousEntry = entry(script(id(1), "previous base", 690'000'000.0));

class Acknowledge : public ::testing::TestWithParam<AcknowledgeCase> {};

TEST_P(Acknowledge, AppliesThePlanOnlyToUntouchedScripts)
{
    const AcknowledgeCase& c = GetParam();
    // Turns an optional into a map of zero or one member, so nullopt in a row means the id is
    // absent. Values are keyed by their own id, and entries always by id 1.
    const auto valueMap = [](const std::optional<ScriptSyncValue>& v) {
        ScriptSyncValueMap map;
        if (v)
            map.insert_or_assign(v->id, *v);
        return map;
    };
    const auto entryMap = [](const std::optional<ScriptSyncEntry>& e) {
        ScriptSyncEntryMap map;
        if (e)
            map.insert_or_assign(id(1), *e);
        return map;
    };
    // An unrelated script the plan adds, to show each id is handled on its own.
    ScriptSyncValueMap result = valueMap(c.result);
    const ScriptSyncValue other = script(id(2), "other");
    result.insert_or_assign(other.id, other);

    // The remote entries serve both as the plan's baseline and as acknowledge's cloud state, so
    // the two agree in every row.
    const ScriptSyncPlan plan = planOf(valueMap(c.expected), result, entryMap(c.remote));
    // The rows encode this rule. When current[1] equals expected[1], the plan's result and the
    // remote entry are taken. Otherwise the current value stays, and the baseline becomes the
    // previous entry if the plan changed id 1, or the remote entry if the plan left it alone.
    const ScriptSyncAcknowledgement ack = ScriptSync::acknowledge(plan, valueMap(c.current), entryMap(c.previous),
                                                                  entryMap(c.remote));

    // Id 2 is absent from both expected and current, so it counts as untouched, and its plan value
    // must be in every row's result.
    ScriptSyncValueMap wantLocal = valueMap(c.wantLocal);
    wantLocal.insert_or_assign(other.id, other);
    EXPECT_EQ(ack.local, wantLocal);
    EXPECT_EQ(ack.baseline, entryMap(c.wantBaseline));
}

// Row fields follow AcknowledgeCase order. In changedByThePlanAndEditedGetsItsOldBaseBack, current
// editedDuring differs from expected before, and the result fromCloud differs from before. So
// local keeps editedDuring and the baseline falls back to previousEntry.
INSTANTIATE_TEST_SUITE_P(
    ScriptSync, Acknowledge,
    ::testing::Values(AcknowledgeCase{"untouchedTakesTheResult", before, fromCloud, before, previousEntry,
                                      entry(fromCloud), fromCloud, entry(fromCloud)},
                      AcknowledgeCase{"recoveredCopyIsGained", std::nullopt, fromCloud, std::nullopt, std::nullopt,
                                      entry(fromCloud), fromCloud, entry(fromCloud)},
                      AcknowledgeCase{"removedByTheCloudAndUntouchedIsRemoved", before, std::nullopt, before,
                                      previousEntry, ScriptSyncEntry::tombstone(), std::nullopt,
                                      ScriptSyncEntry::tombstone()},
                      AcknowledgeCase{"removedByTheCloudButEditedKeepsTheEditAndItsOldBase", before, std::nullopt,
                                      editedDuring, previousEntry, ScriptSyncEntry::tombstone(), editedDuring,
                                      previousEntry},
                      AcknowledgeCase{"changedByThePlanAndEditedGetsItsOldBaseBack", before, fromCloud, editedDuring,
                                      previousEntry, entry(fromCloud), editedDuring, previousEntry},
                      AcknowledgeCase{"changedByThePlanAndEditedWithoutOldBaseLosesItsBase", before, fromCloud,
                                      editedDuring, std::nullopt, entry(fromCloud), editedDuring, std::nullopt},
                      AcknowledgeCase{"leftByThePlanButEditedKeepsTheCloudBase", before, before, editedDuring,
                                      previousEntry, entry(before), editedDuring, entry(before)},
                      AcknowledgeCase{"deletedDuringWherePlanChangedItTakesOldBase", before, fromCloud, std::nullopt,
                                      previousEntry, entry(fromCloud), std::nullopt, previousEntry},
                      AcknowledgeCase{"deletedDuringWherePlanLeftItKeepsTheCloudBase", before, before, std::nullopt,
                                      previousEntry, entry(before), std::nullopt, entry(before)},
                      AcknowledgeCase{"createdDuringWithoutCloudEntryHasNoBase", std::nullopt, std::nullopt,
                                      editedDuring, std::nullopt, std::nullopt, editedDuring, std::nullopt},
                      AcknowledgeCase{"createdDuringKeepsTheCloudEntry", std::nullopt, std::nullopt, editedDuring,
                                      std::nullopt, entry(fromCloud), editedDuring, entry(fromCloud)},
                      // The plan would add a copy whose id appeared here meanwhile: the
                      // local script wins and the plan's value is forgotten with its base.
                      AcknowledgeCase{"idTakenDuringTheSync", std::nullopt, fromCloud, editedDuring, std::nullopt,
                                      entry(fromCloud), editedDuring, std::nullopt}),
    [](const ::testing::TestParamInfo<AcknowledgeCase>& row) { return std::string(row.param.name); });

// Nothing changed locally during the sync, so the whole plan applies. Id 1 changes, id 2 goes, id
// 3 stays and copy 4 arrives. The baseline becomes the remote map exactly: the id 9 tombstone is
// added and the old entry for id 2 is replaced.
TEST(AcknowledgeTest, CurrentEqualToExpectedGivesTheResultAndTheRemoteEntries)
{
    const ScriptSyncValueMap expected = values({script(id(1), "one"), script(id(2), "two"), script(id(3), "three")});
    const ScriptSyncValueMap result = values(
        {script(id(1), "one changed"), script(id(3), "three"), script(id(4), "copy")});
    const ScriptSyncEntryMap remote{{id(1), entry(script(id(1), "one changed"))},
                                    {id(2), ScriptSyncEntry::tombstone()},
                                    {id(9), ScriptSyncEntry::tombstone()}};
    const ScriptSyncPlan plan = planOf(expected, result, remote);
    const ScriptSyncAcknowledgement ack = ScriptSync::acknowledge(plan, expected,
                                                                  {{id(2), entry(script(id(2), "two"))}}, remote);
    EXPECT_EQ(ack.local, result);
    EXPECT_EQ(ack.baseline, remote);
}

TEST(AcknowledgeTest, EditsDuringTheSyncAreWeighedByTheNextMerge)
{
    // The cloud deleted id 1 while this computer edited it during the sync: after
    // acknowledging, the next merge sees "edited here, deleted there".
    const ScriptSyncValue base = script(id(1), "base");
    const ScriptSyncEntryMap previous{{id(1), entry(base)}};
    const ScriptSyncEntryMap remote{{id(1), ScriptSyncEntry::tombstone()}};
    // Local still equals the base and the cloud holds a tombstone, so the plan drops id 1; the
    // assertion pins that precondition.
    const ScriptSyncPlan plan = ScriptSync::reconcile(values({base}), remote, previous, now);
    ASSERT_FALSE(plan.result.contains(id(1)));

    const ScriptSyncValue edited = script(id(1), "edited during the sync");
    // The edit differs from the plan's expectation, so acknowledge keeps it. Because the plan
    // changed id 1, acknowledge returns the previous baseline rather than the tombstone.
    const ScriptSyncAcknowledgement ack = ScriptSync::acknowledge(plan, values({edited}), previous, plan.baseline);
    EXPECT_EQ(ack.local, values({edited}));

    IdSequence ids({id(0x42)});
    // With base as the baseline, the merge sees the script edited here and deleted in the cloud.
    // It keeps the edit under the one id the sequence holds, with a deletion date set.
    const ScriptSyncPlan next = ScriptSync::reconcile(ack.local, remote, ack.baseline, now + 30, ids.generator());
    ASSERT_TRUE(next.result.contains(id(0x42)));
    EXPECT_EQ(next.result.at(id(0x42)).body, "edited during the sync");
    EXPECT_TRUE(next.result.at(id(0x42)).deletedAt.has_value());
}

// ---------------------------------------------------------------------------
// Interrupted-merge recovery copies.

TEST(InterruptedRecoveryCopiesTest, NothingToCopyWhenEveryResultValueIsHere)
{
    const ScriptSyncValueMap library = values({script(id(1), "one"), script(id(2), "two")});
    // The plan would also have removed id 3: removals give no copy.
    const ScriptSyncPlan plan = planOf(values({script(id(1), "one"), script(id(3), "three")}), library, {});
    IdSequence ids({});
    EXPECT_TRUE(ScriptSync::interruptedRecoveryCopies(plan, library, now, ids.generator()).empty());
    EXPECT_EQ(ids.calls(), 0U);
}

// Copies are made for result values that current lacks or holds differently: id 2 differs, id 3 is
// missing, and id 4 matches and gets none. A live script's copy gets deletedAt set to now, while
// an already deleted one keeps its date, order and pin.
TEST(InterruptedRecoveryCopiesTest, MissingAndDifferentValuesBecomeCopiesInRecentlyDeleted)
{
    ScriptSyncValue alreadyDeleted = script(id(3), "in Recently Deleted");
    alreadyDeleted.deletedAt = 740'000'000.0;
    alreadyDeleted.manualOrder = -2;
    alreadyDeleted.pinned = true;
    const ScriptSyncValue changed = script(id(2), "the cloud's version");
    const ScriptSyncValue unchanged = script(id(4), "same");
    const ScriptSyncPlan plan = planOf({}, values({changed, alreadyDeleted, unchanged}), {});
    const ScriptSyncValueMap current = values({script(id(2), "edited here since"), unchanged});

    IdSequence ids({id(0xB1), id(0xB2)});
    const ScriptSyncValueMap copies = ScriptSync::interruptedRecoveryCopies(plan, current, now, ids.generator());

    ScriptSyncValue copyOfChanged = changed;
    copyOfChanged.id = id(0xB1); // id 2 sorts before id 3
    copyOfChanged.title = "Title (Interrupted sync recovery)";
    copyOfChanged.deletedAt = now;
    ScriptSyncValue copyOfDeleted = alreadyDeleted;
    copyOfDeleted.id = id(0xB2);
    copyOfDeleted.title = "Title (Interrupted sync recovery)";
    EXPECT_EQ(copies, values({copyOfChanged, copyOfDeleted}));
    // The kept-deleted copy is also checked with identical, beyond the map equality above.
    EXPECT_TRUE(identical(copies.at(id(0xB2)), copyOfDeleted));
}

// Current holds only id 7, so result ids 1 and 2 both need copies. calls() shows that the function
// stops at the first clash: after one call when the id is in current or in the result, and after
// two when the second id repeats the first.
TEST(InterruptedRecoveryCopiesTest, GeneratedIdInUseFails)
{
    const ScriptSyncPlan plan = planOf({}, values({script(id(1), "one"), script(id(2), "two")}), {});
    const ScriptSyncValueMap current = values({script(id(7), "seven")});
    struct Case {
        const char* name;
        std::vector<ScriptId> generated;
        std::size_t calls;
    };
    const Case cases[] = {
        {"an id of current", {id(7)}, 1},
        {"an id of the plan's result", {id(2)}, 1},
        {"the same id twice", {id(0xB1), id(0xB1)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdSequence ids(c.generated);
        EXPECT_EQ(errorOf([&] { ScriptSync::interruptedRecoveryCopies(plan, current, now, ids.generator()); }),
                  ScriptSyncError::duplicateRecoveryIdentity());
        EXPECT_EQ(ids.calls(), c.calls);
    }
}

} // namespace

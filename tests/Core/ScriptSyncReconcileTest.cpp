/*
 * Tests ScriptSync::reconcile, the three-way merge that takes this computer's scripts, the cloud's
 * entries, the last agreed baseline, a time and a recovery id generator, and either returns a plan
 * or throws ScriptSyncError. A parameterised table follows one script id through each combination
 * of base, local and remote state. For every row it rebuilds the whole expected plan, including a
 * recovered copy under a fixed id when the row asks for one. Further tests cover generated ids
 * that collide with ids already known, which single-field changes count as edits, equal plans from
 * equal inputs and ids, and the default generator.
 */
#include "ScriptSyncTestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace SyncTest;

namespace {

// The time passed to every merge here; keptR and a deleted recovered copy are stamped with exactly
// this value, so the expected plans compare equal only if the merge uses it unchanged.
constexpr double now = 750'000'000.25;

// ---------------------------------------------------------------------------
// Every combination of base, local and remote state for one script.

// The states one side can hold for the script under test.
enum class S {
    none, // absent
    tomb, // tombstone (in a map of entries) / permanently deleted
    b, // the base version
    l, // this side's edit
    r, // the cloud's edit
    keptR, // the cloud's edit, moved to Recently Deleted at `now`
};

// What happens beside the script's own id.
enum class Copy { none, recovered, recoveredDeleted };

// One table row: the three input states, the expected result, upload and new baseline for
// scriptId, whether a recovered copy appears under copyId, and whether the merge must throw
// remoteHistoryMissing instead; when it must, the expected fields are never checked.
struct Combination {
    const char* name;
    S base, local, remote;
    // Expected outcome for the script's own id.
    S result, upload, baseline;
    Copy copy;
    // Defaults to false so rows that merge need not name it; the rows that set it give none for
    // every expected state.
    bool historyMissing = false;
};

// Lets gtest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const Combination& c, std::ostream* os)
{
    *os << c.name;
}

// Both ids come from id(), so neither is nil; copyId is the only id the generator hands out in the
// table test, so any recovered copy must land there.
const ScriptId scriptId = id(0x10);
const ScriptId copyId = id(0x99);

// Turns a version state into its concrete script, all under scriptId with distinct bodies and
// modified times, so no two states compare equal; keptR is the remote edit with deletedAt set to
// now. Asking for none or tomb records a failure and returns an empty-bodied script so the test
// can go on.
ScriptSyncValue version(S s)
{
    switch (s) {
    case S::b:
        return script(scriptId, "base body", 700'000'000.0);
    case S::l:
        return script(scriptId, "local body", 710'000'000.0);
    case S::r:
        return script(scriptId, "remote body", 720'000'000.0);
    case S::keptR: {
        ScriptSyncValue kept = script(scriptId, "remote body", 720'000'000.0);
        kept.deletedAt = now;
        return kept;
    }
    case S::none:
    case S::tomb:
        break;
    }
    ADD_FAILURE() << "not a version";
    return script(scriptId, "");
}

// Writes a state into an entry map: tomb becomes a tombstone entry, none leaves the map as it is,
// and any version becomes an entry holding that script; used alike for the remote and baseline
// inputs and for the expected uploads and baseline.
void putEntry(ScriptSyncEntryMap& map, S s)
{
    if (s == S::tomb)
        map.insert_or_assign(scriptId, ScriptSyncEntry::tombstone());
    else if (s != S::none)
        map.insert_or_assign(scriptId, ScriptSyncEntry(version(s)));
}

class EveryCombination : public ::testing::TestWithParam<Combination> {};

TEST_P(EveryCombination, GivesTheOutcomeOfItsRule)
{
    const Combination& c = GetParam();
    ScriptSyncValueMap local;
    // Local values hold no tombstones, so a local none is simply a missing key.
    if (c.local != S::none)
        local.insert_or_assign(scriptId, version(c.local));
    ScriptSyncEntryMap remote;
    putEntry(remote, c.remote);
    ScriptSyncEntryMap baseline;
    putEntry(baseline, c.base);

    // Exactly one id is available; a second draw records a failure through IdSequence, and the
    // call count is checked against the row at the end.
    IdSequence ids({copyId});
    // A row expecting missing history must throw rather than return any plan, and the check ends
    // there.
    if (c.historyMissing) {
        try {
            ScriptSync::reconcile(local, remote, baseline, now, ids.generator());
            FAIL() << "expected remoteHistoryMissing";
        } catch (const ScriptSyncError& error) {
            EXPECT_EQ(error, ScriptSyncError::remoteHistoryMissing(scriptId));
        }
        return;
    }

    const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, baseline, now, ids.generator());

    // The expected plan is derived from the row's states rather than written out per row.
    ScriptSyncValueMap result;
    if (c.result != S::none)
        result.insert_or_assign(scriptId, version(c.result));
    ScriptSyncEntryMap uploads;
    putEntry(uploads, c.upload);
    ScriptSyncEntryMap newBaseline;
    putEntry(newBaseline, c.baseline);
    // A recovered copy is the local edit moved to copyId with a suffixed title, deleted at now
    // when the cloud deleted the script; it appears identically in the result, the uploads and the
    // new baseline.
    if (c.copy != Copy::none) {
        ScriptSyncValue copy = version(S::l);
        copy.id = copyId;
        copy.title = "Title (Recovered copy)";
        if (c.copy == Copy::recoveredDeleted)
            copy.deletedAt = now;
        result.insert_or_assign(copyId, copy);
        uploads.insert_or_assign(copyId, ScriptSyncEntry(copy));
        newBaseline.insert_or_assign(copyId, ScriptSyncEntry(copy));
    }
    // A merge reports one recovery when it made a copy or kept the cloud's edit in Recently
    // Deleted; the row b_absent_r_deletedHereEditedThere is the one that yields keptR.
    const bool conflict = c.copy != Copy::none || c.result == S::keptR;

    // The plan records the local input it was made from, whatever the row.
    EXPECT_EQ(plan.expectedLocal(), local);
    EXPECT_EQ(plan.result, result);
    EXPECT_EQ(plan.uploads, uploads);
    EXPECT_EQ(plan.baseline, newBaseline);
    EXPECT_EQ(plan.recoveredCount, conflict ? 1 : 0);
    // The generator is called once per copy and never for a row without one.
    EXPECT_EQ(ids.calls(), c.copy != Copy::none ? 1U : 0U);
}

// Rows: base, this computer, remote → result, upload, new baseline, copy.
// A local entry of `b` means the script is unchanged here.
INSTANTIATE_TEST_SUITE_P(
    ThreeWayMerge, EveryCombination,
    ::testing::Values(
        Combination{"absent_absent_tombstone", S::none, S::none, S::tomb, S::none, S::none, S::tomb, Copy::none},
        Combination{"absent_absent_r_addedLocally", S::none, S::none, S::r, S::r, S::none, S::r, Copy::none},
        Combination{"absent_l_absent_uploaded", S::none, S::l, S::none, S::l, S::l, S::l, Copy::none},
        Combination{"absent_l_sameAsL", S::none, S::l, S::l, S::l, S::none, S::l, Copy::none},
        Combination{"absent_l_r_bothEdited", S::none, S::l, S::r, S::r, S::none, S::r, Copy::recovered},
        Combination{"absent_l_tombstone_editedHereDeletedThere", S::none, S::l, S::tomb, S::none, S::none, S::tomb,
                    Copy::recoveredDeleted},
        Combination{"tombstone_absent_absent_missing", S::tomb, S::none, S::none, S::none, S::none, S::none, Copy::none,
                    true},
        Combination{"tombstone_absent_tombstone", S::tomb, S::none, S::tomb, S::none, S::none, S::tomb, Copy::none},
        Combination{"tombstone_absent_r_addedLocally", S::tomb, S::none, S::r, S::r, S::none, S::r, Copy::none},
        Combination{"tombstone_l_absent_missing", S::tomb, S::l, S::none, S::none, S::none, S::none, Copy::none, true},
        Combination{"tombstone_l_tombstone_uploaded", S::tomb, S::l, S::tomb, S::l, S::l, S::l, Copy::none},
        Combination{"tombstone_l_sameAsL", S::tomb, S::l, S::l, S::l, S::none, S::l, Copy::none},
        Combination{"tombstone_l_r_bothEdited", S::tomb, S::l, S::r, S::r, S::none, S::r, Copy::recovered},
        Combination{"b_absent_absent_missing", S::b, S::none, S::none, S::none, S::none, S::none, Copy::none, true},
        Combination{"b_absent_tombstone_deletedOnBothSides", S::b, S::none, S::tomb, S::none, S::none, S::tomb,
                    Copy::none},
        Combination{"b_absent_b_tombstoneUploaded", S::b, S::none, S::b, S::none, S::tomb, S::tomb, Copy::none},
        Combination{"b_absent_r_deletedHereEditedThere", S::b, S::none, S::r, S::keptR, S::keptR, S::keptR, Copy::none},
        Combination{"b_l_absent_missing", S::b, S::l, S::none, S::none, S::none, S::none, Copy::none, true},
        Combination{"b_l_sameAsL", S::b, S::l, S::l, S::l, S::none, S::l, Copy::none},
        Combination{"b_unchanged_r_remoteReplaces", S::b, S::b, S::r, S::r, S::none, S::r, Copy::none},
        Combination{"b_unchanged_tombstone_removed", S::b, S::b, S::tomb, S::none, S::none, S::tomb, Copy::none},
        Combination{"b_l_b_uploaded", S::b, S::l, S::b, S::l, S::l, S::l, Copy::none},
        Combination{"b_l_r_bothEdited", S::b, S::l, S::r, S::r, S::none, S::r, Copy::recovered},
        Combination{"b_l_tombstone_editedHereDeletedThere", S::b, S::l, S::tomb, S::none, S::none, S::tomb,
                    Copy::recoveredDeleted},
        // Unchanged on both sides.
        Combination{"b_unchanged_b_nothing", S::b, S::b, S::b, S::b, S::none, S::b, Copy::none}),
    [](const ::testing::TestParamInfo<Combination>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Cases over one fixture or beyond one plan. Named merges with their whole
// expected plan are data, in tests/data/sync-merge (ScriptSyncGoldenTest.cpp).

TEST(ReconcileTest, GeneratedIdAlreadyInUseFailsTheMerge)
{
    // Two conflicts (ids 1 and 2); id 3 is known to all three sides, id 4 only
    // locally, id 5 only remotely, id 9 only to the baseline.
    const ScriptSyncValueMap local = values(
        {script(id(1), "mine 1"), script(id(2), "mine 2"), script(id(3), "three"), script(id(4), "four")});
    // id 5 is known remotely only as a tombstone, id 3 as the same script on every side.
    const ScriptSyncEntryMap remote{{id(1), entry(script(id(1), "theirs 1"))},
                                    {id(2), entry(script(id(2), "theirs 2"))},
                                    {id(3), entry(script(id(3), "three"))},
                                    {id(5), ScriptSyncEntry::tombstone()}};
    // id 9 is a baseline tombstone, so it is absent locally and remotely.
    const ScriptSyncEntryMap baseline{{id(3), entry(script(id(3), "three"))}, {id(9), ScriptSyncEntry::tombstone()}};
    // Each case gives the ids the generator will hand out and how many are drawn before the merge
    // throws; one draw means the first copy's id already collides.
    struct Case {
        const char* name;
        std::vector<ScriptId> generated;
        std::size_t callsBeforeFailure;
    };
    const Case cases[] = {
        {"a local id", {id(4)}, 1},
        {"a remote-only id", {id(5)}, 1},
        {"a baseline id", {id(3)}, 1},
        {"the conflicting id itself", {id(1)}, 1},
        {"the same id twice", {id(0x50), id(0x50)}, 2},
        {"the second copy takes a local id", {id(0x50), id(2)}, 2},
        // Known only to the baseline: the merge would fail on it later anyway,
        // but the copy that takes it is the failure reported.
        {"a baseline-only id", {id(9)}, 1},
    };
    // Each case starts a fresh IdSequence and must fail with duplicateRecoveryIdentity, whether
    // the clash is with a known id or with a copy made earlier in the same merge.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdSequence ids(c.generated);
        EXPECT_EQ(errorOf([&] { ScriptSync::reconcile(local, remote, baseline, now, ids.generator()); }),
                  ScriptSyncError::duplicateRecoveryIdentity());
        // The merge must stop at the first colliding id instead of drawing further ids.
        EXPECT_EQ(ids.calls(), c.callsBeforeFailure);
    }
}

// Each case changes a single field of the agreed value; sending it proves the merge saw a change,
// and the conflict proves the same change is treated as an edit against a cloud edit.
TEST(ReconcileTest, FieldChangesCountAsEdits)
{
    // Each local change below, against an unchanged cloud, is sent; each
    // against a different cloud edit is a conflict.
    const ScriptSyncValue base = script(id(1), "body");
    struct Case {
        const char* name;
        std::function<void(ScriptSyncValue&)> edit;
    };
    // Some changes are tiny on purpose, one unit in the last place of modified, or an absent
    // optional made present with zero, so the merge must compare every field exactly.
    const Case cases[] = {
        {"moved to Recently Deleted", [](ScriptSyncValue& v) { v.deletedAt = 740'000'000.0; }},
        {"modified by one unit in the last place",
         [](ScriptSyncValue& v) { v.modified = std::nextafter(v.modified, 1e12); }},
        {"manual order 0 where there was none", [](ScriptSyncValue& v) { v.manualOrder = 0; }},
        {"created removed", [](ScriptSyncValue& v) { v.created.reset(); }},
        {"archived", [](ScriptSyncValue& v) { v.archived = true; }},
        {"title", [](ScriptSyncValue& v) { v.title = "Other"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptSyncValue mine = base;
        c.edit(mine);
        // The same map serves as remote and baseline, so the cloud is unchanged since the last
        // agreement.
        const ScriptSyncEntryMap agreed{{id(1), entry(base)}};
        // Called without a generator; no conflict arises, so no id is needed.
        const ScriptSyncPlan sent = ScriptSync::reconcile(values({mine}), agreed, agreed, now);
        // Sent means the edited value is the only upload.
        EXPECT_EQ(sent.uploads, (ScriptSyncEntryMap{{id(1), entry(mine)}}));

        // Against a cloud edit with another body, the same change conflicts and draws the single
        // id offered.
        IdSequence ids({id(0x42)});
        const ScriptSyncPlan conflict = ScriptSync::reconcile(
            values({mine}), {{id(1), entry(script(id(1), "their body"))}}, agreed, now, ids.generator());
        EXPECT_EQ(conflict.recoveredCount, 1);
    }
}

// With no baseline, id 1 is edited on both sides, id 2 exists only here and id 3 only in the
// cloud; two generators giving the same id must yield equal plans.
TEST(ReconcileTest, SameInputsAndIdsGiveEqualPlans)
{
    const ScriptSyncValueMap local = values({script(id(1), "mine"), script(id(2), "new here")});
    const ScriptSyncEntryMap remote{{id(1), entry(script(id(1), "theirs"))},
                                    {id(3), entry(script(id(3), "new there"))}};
    IdSequence first({id(0x42)});
    IdSequence second({id(0x42)});
    EXPECT_EQ(ScriptSync::reconcile(local, remote, {}, now, first.generator()),
              ScriptSync::reconcile(local, remote, {}, now, second.generator()));
}

// Two conflicts drawn from the default generator: both copies need ids distinct from each other
// and from ids 1 and 2, since a clash would throw duplicateRecoveryIdentity.
TEST(ReconcileTest, DefaultGeneratorGivesFreshIds)
{
    const ScriptSyncValueMap local = values({script(id(1), "mine 1"), script(id(2), "mine 2")});
    const ScriptSyncEntryMap remote{{id(1), entry(script(id(1), "theirs 1"))},
                                    {id(2), entry(script(id(2), "theirs 2"))}};
    const ScriptSyncPlan plan = ScriptSync::reconcile(local, remote, {}, now);
    // Four scripts are the two cloud versions plus one recovered copy for each conflict.
    EXPECT_EQ(plan.result.size(), 4U);
    EXPECT_EQ(plan.recoveredCount, 2);
}

} // namespace

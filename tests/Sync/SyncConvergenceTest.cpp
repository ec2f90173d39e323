// Two computers in one process on one folder database: random edits, passes that
// overlap, and edits made while a pass waits for the database. After quiet
// rounds both hold the same library, and no edit is lost.
#include "RandomEdits.h"
#include "SyncTestSupport.h"

#include "FolderCloudDatabase.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace SyncTestSupport;

namespace {

std::multiset<std::tuple<QString, QString, bool>> snapshot(SyncSide& side)
{
    std::multiset<std::tuple<QString, QString, bool>> library;
    for (Script* script : side.context().fetch())
        library.emplace(script->title(), script->body(), script->deletedAt().has_value());
    return library;
}

} // namespace

TEST(SyncConvergenceTest, TwoComputersOnOneFolderConvergeWithoutLosingAnEdit)
{
    QTemporaryDir directory;
    const std::filesystem::path location = std::filesystem::path(directory.path().toStdString()) / "cloud";
    FolderCloudStore::setUp(location);
    FolderCloudDatabase cloudA(location);
    FolderCloudDatabase cloudB(location);
    SyncSide a(cloudA);
    SyncSide b(cloudB);
    a.enable();
    b.enable();

    std::mt19937 random(20240611);
    QSet<QString> written;
    int counter = 0;
    auto edit = [&](SyncSide& side, const QString& tag) {
        for (const QString& word : RandomEdits::apply(side.context(), random, tag, counter))
            written.insert(word);
    };
    // Now and then the user edits while a call of the pass is under way.
    a.cloud().beforeAnswer = [&](const char*) {
        if (random() % 4 == 0)
            edit(a, QStringLiteral("a"));
    };
    b.cloud().beforeAnswer = [&](const char*) {
        if (random() % 4 == 0)
            edit(b, QStringLiteral("b"));
    };

    for (int round = 0; round < 30; ++round) {
        if (random() % 2)
            edit(a, QStringLiteral("a"));
        if (random() % 2)
            edit(b, QStringLiteral("b"));
        // Both passes run at once, started in either order.
        const bool aFirst = random() % 2;
        SyncTaskHandle first = (aFirst ? a : b).sync().syncNow();
        SyncTaskHandle second = (aFirst ? b : a).sync().syncNow();
        a.run(first);
        a.run(second);
        ASSERT_TRUE(a.sync().enabled()) << a.sync().status().toStdString();
        ASSERT_TRUE(b.sync().enabled()) << b.sync().status().toStdString();
    }

    a.cloud().beforeAnswer = nullptr;
    b.cloud().beforeAnswer = nullptr;
    for (int round = 0; round < 3; ++round) {
        a.syncNow();
        b.syncNow();
    }
    a.syncNow();
    EXPECT_EQ(a.sync().status(), QStringLiteral("Scripts are up to date."));
    EXPECT_EQ(b.sync().status(), QStringLiteral("Scripts are up to date."));
    EXPECT_EQ(snapshot(a), snapshot(b));

    QSet<QString> present;
    for (const auto& [title, body, deleted] : snapshot(a)) {
        for (const QString& word : body.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            present.insert(word);
    }
    for (const QString& word : written)
        EXPECT_TRUE(present.contains(word)) << "lost: " << word.toStdString();
    EXPECT_GT(written.size(), 40);
}

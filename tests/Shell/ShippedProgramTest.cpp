// The built application carries none of the test doubles: no function the
// doubles' libraries define is in the program, read back from its symbol table.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The global functions `file` defines (an archive's, of all its members).
std::set<std::string> definedFunctions(const QString& file, const QString& kinds)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("--defined-only"), QStringLiteral("--portability"), file});
    if (!nm.waitForFinished(60000) || nm.exitStatus() != QProcess::NormalExit || nm.exitCode() != 0) {
        ADD_FAILURE() << "nm could not read " << file.toStdString() << ": " << nm.readAllStandardError().toStdString();
        return {};
    }
    std::set<std::string> names;
    // "name type [value size]"; an archive also has "archive[member]:" lines.
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2 && fields[1].size() == 1 && kinds.contains(QLatin1Char(fields[1][0])))
            names.insert(fields[0].toStdString());
    }
    return names;
}

TEST(ShippedProgram, CarriesNoTestDouble)
{
    std::set<std::string> doubles;
    for (const char* archive : {QUILLORY_TEST_DOUBLES_PATHS}) {
        const std::set<std::string> defined = definedFunctions(QString::fromUtf8(archive), QStringLiteral("T"));
        ASSERT_FALSE(defined.empty()) << archive;
        doubles.insert(defined.begin(), defined.end());
    }
    // Weak ones too: a compiler may keep a copy of an inline function it could call.
    const std::set<std::string> shipped = definedFunctions(QStringLiteral(QUILLORY_APP_PATH), QStringLiteral("TW"));
    ASSERT_FALSE(shipped.empty());
    std::vector<std::string> carried;
    for (const std::string& name : doubles) {
        if (shipped.contains(name))
            carried.push_back(name);
    }
    EXPECT_TRUE(carried.empty()) << carried.size() << " functions of the test doubles, the first " << carried.front();
}

} // namespace

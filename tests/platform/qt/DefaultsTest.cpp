#include "Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    QString path() const { return folder_.filePath(QStringLiteral("config/Quillory/defaults.json")); }
    QStringList folderEntries() const
    {
        return QDir(QFileInfo(path()).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QByteArray contents(const QString& file)
    {
        QFile reader(file);
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile writer(path());
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        writer.write(bytes);
    }

    QTemporaryDir folder_;
};

// Each typed value survives a new store over the same file, exactly.
struct TypedCase {
    const char* description;
    std::function<void(Defaults&)> write;
    std::function<void(const Defaults&)> check;
};

void PrintTo(const TypedCase& c, std::ostream* os)
{
    *os << c.description;
}

class DefaultsTypes : public DefaultsTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(DefaultsTypes, ComeBackFromTheFileWithTheirType)
{
    {
        Defaults defaults(path());
        GetParam().write(defaults);
        EXPECT_TRUE(defaults.lastError().isEmpty()) << defaults.lastError().toStdString();
        GetParam().check(defaults);
    }
    Defaults reopened(path());
    GetParam().check(reopened);
}

std::uint64_t bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

TypedCase doubleCase(const char* description, double value)
{
    return {description, [value](Defaults& d) { d.setDouble(QStringLiteral("k"), value); },
            [value](const Defaults& d) {
                auto stored = d.doubleValue(QStringLiteral("k"));
                ASSERT_TRUE(stored.has_value());
                if (std::isnan(value))
                    EXPECT_TRUE(std::isnan(*stored));
                else
                    EXPECT_EQ(bits(*stored), bits(value));
                EXPECT_FALSE(d.integerValue(QStringLiteral("k")).has_value());
            }};
}

TypedCase integerCase(const char* description, std::int64_t value)
{
    return {description, [value](Defaults& d) { d.setInteger(QStringLiteral("k"), value); },
            [value](const Defaults& d) {
                EXPECT_EQ(d.integerValue(QStringLiteral("k")), value);
                // Integers read as doubles too.
                EXPECT_EQ(d.doubleValue(QStringLiteral("k")), static_cast<double>(value));
                EXPECT_FALSE(d.boolValue(QStringLiteral("k")).has_value());
            }};
}

TypedCase dataCase(const char* description, QByteArray value)
{
    return {description, [value](Defaults& d) { d.setData(QStringLiteral("k"), value); },
            [value](const Defaults& d) {
                EXPECT_EQ(d.dataValue(QStringLiteral("k")), value);
                EXPECT_FALSE(d.stringValue(QStringLiteral("k")).has_value());
            }};
}

INSTANTIATE_TEST_SUITE_P(
    Values, DefaultsTypes,
    ::testing::Values(TypedCase{"true", [](Defaults& d) { d.setBool(QStringLiteral("k"), true); },
                                [](const Defaults& d) {
                                    EXPECT_EQ(d.boolValue(QStringLiteral("k")), true);
                                    EXPECT_FALSE(d.integerValue(QStringLiteral("k")).has_value());
                                }},
                      TypedCase{"false", [](Defaults& d) { d.setBool(QStringLiteral("k"), false); },
                                [](const Defaults& d) { EXPECT_EQ(d.boolValue(QStringLiteral("k")), false); }},
                      integerCase("zero", 0), integerCase("largest", std::numeric_limits<std::int64_t>::max()),
                      integerCase("smallest", std::numeric_limits<std::int64_t>::min()),
                      integerCase("beyond doubles", 9007199254740993), doubleCase("pace", 140.0),
                      doubleCase("tenth", 0.1), doubleCase("negative zero", -0.0),
                      doubleCase("infinity", std::numeric_limits<double>::infinity()),
                      doubleCase("negative infinity", -std::numeric_limits<double>::infinity()),
                      doubleCase("not a number", std::numeric_limits<double>::quiet_NaN()),
                      doubleCase("tiny", std::numeric_limits<double>::denorm_min()),
                      doubleCase("huge", std::numeric_limits<double>::max()),
                      TypedCase{"string",
                                [](Defaults& d) {
                                    d.setString(QStringLiteral("k"), QStringLiteral("Full script \u00E9 \"quoted\""));
                                },
                                [](const Defaults& d) {
                                    EXPECT_EQ(d.stringValue(QStringLiteral("k")),
                                              QStringLiteral("Full script \u00E9 \"quoted\""));
                                    EXPECT_FALSE(d.dataValue(QStringLiteral("k")).has_value());
                                }},
                      TypedCase{"empty string", [](Defaults& d) { d.setString(QStringLiteral("k"), QString()); },
                                [](const Defaults& d) { EXPECT_EQ(d.stringValue(QStringLiteral("k")), QString()); }},
                      dataCase("bytes", QByteArray("\x00\xFF\x10 binary", 10)), dataCase("empty data", QByteArray())),
    [](const ::testing::TestParamInfo<TypedCase>& param) {
        std::string name;
        for (const char* c = param.param.description; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(DefaultsTest, AnAbsentKeyAndAKeyOfAnotherTypeStayDistinguishable)
{
    Defaults defaults(path());
    EXPECT_FALSE(defaults.contains(QStringLiteral("agent.access")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("agent.access")).has_value());

    defaults.setString(QStringLiteral("agent.access"), QStringLiteral("true"));
    EXPECT_TRUE(defaults.contains(QStringLiteral("agent.access")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("agent.access")).has_value());

    defaults.setDouble(QStringLiteral("reader.wpm"), 2.0);
    EXPECT_FALSE(defaults.integerValue(QStringLiteral("reader.wpm")).has_value());

    defaults.remove(QStringLiteral("agent.access"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("agent.access")));
    Defaults reopened(path());
    EXPECT_FALSE(reopened.contains(QStringLiteral("agent.access")));
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("reader.wpm")), 2.0);
}

TEST_F(DefaultsTest, BadlyFormedEntriesReadAsAbsentValuesAndUnknownOnesAreKept)
{
    writeFile(R"({
        "tagless": true,
        "bool as text": {"type": "boolean", "value": "yes"},
        "fraction as integer": {"type": "integer", "value": 1.5},
        "bad data": {"type": "data", "value": "***"},
        "later type": {"type": "date", "value": 12}
    })");
    Defaults defaults(path());
    EXPECT_TRUE(defaults.contains(QStringLiteral("tagless")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("tagless")).has_value());
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("bool as text")).has_value());
    EXPECT_FALSE(defaults.integerValue(QStringLiteral("fraction as integer")).has_value());
    EXPECT_FALSE(defaults.doubleValue(QStringLiteral("fraction as integer")).has_value());
    EXPECT_FALSE(defaults.dataValue(QStringLiteral("bad data")).has_value());

    defaults.setBool(QStringLiteral("other"), true);
    QJsonObject written = QJsonDocument::fromJson(contents(path())).object();
    EXPECT_EQ(written.value(QStringLiteral("later type")).toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("date"));
}

TEST_F(DefaultsTest, EveryWriteAnnouncesItsKeyEvenWithAnEqualValue)
{
    Defaults defaults(path());
    QSignalSpy changes(&defaults, &Defaults::valueChanged);
    defaults.setDouble(QStringLiteral("reader.wpm"), 140);
    defaults.setDouble(QStringLiteral("reader.wpm"), 140);
    defaults.setBool(QStringLiteral("agent.access"), false);
    defaults.setInteger(QStringLiteral("n"), 1);
    defaults.setString(QStringLiteral("reader.mode"), QStringLiteral("Passages"));
    defaults.setData(QStringLiteral("keyboard.bindings"), QByteArray("{}"));
    defaults.remove(QStringLiteral("n"));
    QStringList keys;
    for (const auto& arguments : changes)
        keys << arguments.at(0).toString();
    EXPECT_EQ(keys,
              (QStringList{"reader.wpm", "reader.wpm", "agent.access", "n", "reader.mode", "keyboard.bindings", "n"}));
}

TEST_F(DefaultsTest, TheFileIsReplacedWholeAndReadableOnlyByItsOwner)
{
    Defaults defaults(path());
    defaults.setString(QStringLiteral("a"), QStringLiteral("first"));
    ASSERT_TRUE(QFileInfo::exists(path())) << defaults.lastError().toStdString();

    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // A reader that opened the old file keeps reading the old, whole file.
    QFile oldReader(path());
    ASSERT_TRUE(oldReader.open(QIODevice::ReadOnly));
    defaults.setString(QStringLiteral("a"), QStringLiteral("second"));
    EXPECT_TRUE(oldReader.readAll().contains("first"));

    struct stat second {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_mode & 0777, 0600u);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("defaults.json")});
}

struct UnreadableCase {
    const char* description;
    QByteArray bytes;
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.description;
}

class UnreadableDefaults : public DefaultsTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDefaults, AreSetAsideAndTheDefaultsApply)
{
    writeFile(GetParam().bytes);
    Defaults defaults(path());
    EXPECT_FALSE(defaults.contains(QStringLiteral("reader.wpm")));
    EXPECT_FALSE(QFileInfo::exists(path()));

    QStringList entries = folderEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("defaults.json.unreadable-"))) << entries[0].toStdString();
    QString aside = QFileInfo(path()).absolutePath() + QLatin1Char('/') + entries[0];
    EXPECT_EQ(contents(aside), GetParam().bytes);

    defaults.setDouble(QStringLiteral("reader.wpm"), 180);
    EXPECT_EQ(contents(aside), GetParam().bytes);
    EXPECT_EQ(Defaults(path()).doubleValue(QStringLiteral("reader.wpm")), 180.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableDefaults,
    ::testing::Values(UnreadableCase{"not JSON", QByteArray("reader.wpm = 140")},
                      UnreadableCase{"cut short", QByteArray(R"({"reader.wpm": {"type": "double", "val)")},
                      UnreadableCase{"an array", QByteArray("[1, 2, 3]")}, UnreadableCase{"empty", QByteArray()},
                      UnreadableCase{"binary", QByteArray("\x00\x01\xFF", 3)}));

// A file of this user that others may read is made owner-only when loaded; its
// contents, a file of another user and the target of a link stay as they are.
TEST_F(DefaultsTest, AnOpenFileOfOursIsMadePrivateWhenLoaded)
{
    struct Case {
        const char* description;
        mode_t mode;
        bool otherOwner;
        bool throughLink;
        mode_t expected;
    };
    std::vector<Case> cases = {
        {"readable by everyone", 0644, false, false, 0600},
        {"writable by everyone", 0666, false, false, 0600},
        {"executable", 0755, false, false, 0600},
        {"already private", 0600, false, false, 0600},
        {"read-only for its owner", 0400, false, false, 0400},
        {"behind a link", 0644, false, true, 0644},
    };
    if (::geteuid() == 0)
        cases.push_back({"of another user", 0644, true, false, 0644});
    const QByteArray stored = R"({"reader.wpm": {"type": "double", "value": 150}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        QDir(folder_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
        QString file = path();
        if (c.throughLink) {
            file = folder_.filePath(QStringLiteral("elsewhere.json"));
            ASSERT_TRUE(QFile::link(file, path()));
        }
        {
            QFile writer(file);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            writer.write(stored);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        }

        Defaults defaults(path());
        EXPECT_EQ(defaults.doubleValue(QStringLiteral("reader.wpm")), 150.0);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.expected);
        EXPECT_EQ(contents(file), stored);
        EXPECT_TRUE(defaults.problem().isEmpty());
    }
}

// What goes wrong with the file is told in one sentence, and announced when it
// changes: a file that could not be read stays told for the run, a failed write
// until a write succeeds.
TEST_F(DefaultsTest, ProblemsWithTheFileAreToldAndAnnounced)
{
    writeFile("not JSON");
    Defaults defaults(path());
    QSignalSpy announced(&defaults, &Defaults::problemChanged);
    EXPECT_TRUE(defaults.problem().contains(QStringLiteral("could not be read"))) << defaults.problem().toStdString();
    EXPECT_TRUE(defaults.problem().contains(QStringLiteral("defaults.json.unreadable-")));

    // The folder cannot be made: a file is in its place.
    const QString folder = QFileInfo(path()).absolutePath();
    QDir(folder).removeRecursively();
    {
        QFile inTheWay(folder);
        ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    }
    defaults.setDouble(QStringLiteral("reader.wpm"), 150);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_FALSE(defaults.lastError().isEmpty());
    EXPECT_EQ(defaults.problem(), defaults.lastError());
    defaults.setDouble(QStringLiteral("reader.wpm"), 155);
    EXPECT_EQ(announced.count(), 1);

    ASSERT_TRUE(QFile::remove(folder));
    defaults.setDouble(QStringLiteral("reader.wpm"), 160);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_TRUE(defaults.lastError().isEmpty());
    EXPECT_TRUE(defaults.problem().contains(QStringLiteral("could not be read")));

    Defaults healthy(folder_.filePath(QStringLiteral("fresh/defaults.json")));
    EXPECT_TRUE(healthy.problem().isEmpty());
}

TEST_F(DefaultsTest, AFileThatCannotBeSetAsideIsNeverWrittenOver)
{
    // A name so long that no longer name can sit beside it: the move must fail.
    QString file = folder_.filePath(QString(240, QLatin1Char('d')) + QStringLiteral(".json"));
    {
        QFile writer(file);
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        writer.write("not JSON");
    }
    {
        Defaults defaults(file);
        EXPECT_FALSE(defaults.lastError().isEmpty());
        defaults.setBool(QStringLiteral("k"), true);
        EXPECT_EQ(defaults.boolValue(QStringLiteral("k")), true);
        EXPECT_FALSE(defaults.lastError().isEmpty());
    }
    EXPECT_EQ(contents(file), QByteArray("not JSON"));
}

TEST_F(DefaultsTest, TheStandardStoreLivesInTheConfigurationFolder)
{
    QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillory/defaults.json");
    EXPECT_EQ(Defaults::standard().filePath(), expected);
    EXPECT_EQ(&Defaults::standard(), &Defaults::standard());
}

} // namespace

// update-keygen and update-sign, run as programs in a temporary folder: the key
// file is new and owner-only, the feed and its signature verify with the
// printed public key and read back as the application reads them, and a key
// others may read or a feed that does not verify is refused.
#include "UpdateFeed.h"
#include "UpdateSigningKey.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <variant>

#include <sys/stat.h>

namespace {

struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun run(const char* program, const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromLatin1(program), arguments);
    ToolRun result;
    if (!process.waitForFinished(60000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

class ReleaseToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        const ToolRun made = run(UPDATE_KEYGEN_PATH, {key()});
        ASSERT_EQ(made.status, 0) << made.err.toStdString();
        publicKey_ = UpdateSigningKey::decode(made.out.trimmed().toStdString());
        ASSERT_TRUE(publicKey_.has_value()) << made.out.toStdString();
        write(path("Quillory-2.0.zip"), QByteArray("release archive bytes\0\x01\x02", 24));
    }

    QString path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }
    QString key() const { return path("signing.key"); }

    ToolRun sign(const QStringList& extra)
    {
        return run(UPDATE_SIGN_PATH,
                   QStringList{QStringLiteral("--key"), key(), QStringLiteral("--feed"), path("feed.json")} + extra);
    }

    // The feed as the application reads it, after checking its signature.
    std::vector<UpdateItem> readFeed()
    {
        const QByteArray feed = contents(path("feed.json"));
        const auto signature = UpdateFeed::signatureFromFile(contents(path("feed.json.sig")));
        EXPECT_TRUE(signature && publicKey_->verify(feed, *signature));
        const auto parsed = UpdateFeed::parse(feed, QUrl(QStringLiteral("https://updates.example.org/q/feed.json")));
        EXPECT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(parsed));
        return std::holds_alternative<std::vector<UpdateItem>>(parsed) ? std::get<std::vector<UpdateItem>>(parsed)
                                                                       : std::vector<UpdateItem>{};
    }

    QTemporaryDir folder_;
    std::optional<UpdateSigningKey> publicKey_;
};

TEST_F(ReleaseToolsTest, TheSecretKeyIsANewOwnerOnlyFile)
{
    EXPECT_EQ(modeOf(key()), 0600u);
    const QByteArray before = contents(key());
    const ToolRun again = run(UPDATE_KEYGEN_PATH, {key()});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains("Could not create")) << again.err.toStdString();
    EXPECT_EQ(contents(key()), before);
}

TEST_F(ReleaseToolsTest, SignsTheArchiveAndTheFeedThatListsIt)
{
    write(path("notes.txt"), "Smoother scrolling.\nFewer surprises.");
    const ToolRun signedRelease = sign({QStringLiteral("--version"), QStringLiteral("2.0"), QStringLiteral("--build"),
                                        QStringLiteral("2"), QStringLiteral("--archive"), path("Quillory-2.0.zip"),
                                        QStringLiteral("--url"), QStringLiteral("Quillory-2.0.zip"),
                                        QStringLiteral("--notes"), path("notes.txt")});
    ASSERT_EQ(signedRelease.status, 0) << signedRelease.err.toStdString();
    auto items = readFeed();
    ASSERT_EQ(items.size(), 1u);
    const QByteArray archive = contents(path("Quillory-2.0.zip"));
    EXPECT_EQ(items[0].version, QStringLiteral("2.0"));
    EXPECT_EQ(items[0].build, 2);
    EXPECT_EQ(items[0].length, archive.size());
    EXPECT_EQ(items[0].archiveUrl, QUrl(QStringLiteral("https://updates.example.org/q/Quillory-2.0.zip")));
    EXPECT_EQ(items[0].notes, QStringLiteral("Smoother scrolling.\nFewer surprises."));
    EXPECT_TRUE(publicKey_->verify(archive, items[0].signature));

    // Another build joins the feed; the same build again replaces its item.
    ASSERT_EQ(sign({QStringLiteral("--version"), QStringLiteral("2.1"), QStringLiteral("--build"), QStringLiteral("3"),
                    QStringLiteral("--information-url"), QStringLiteral("https://example.org/2.1")})
                  .status,
              0);
    ASSERT_EQ(sign({QStringLiteral("--version"), QStringLiteral("2.0.1"), QStringLiteral("--build"),
                    QStringLiteral("2"), QStringLiteral("--archive"), path("Quillory-2.0.zip"), QStringLiteral("--url"),
                    QStringLiteral("https://cdn.example.org/Quillory-2.0.1.zip")})
                  .status,
              0);
    items = readFeed();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].version, QStringLiteral("2.1"));
    EXPECT_TRUE(items[0].informationOnly());
    EXPECT_EQ(items[1].version, QStringLiteral("2.0.1"));
}

TEST_F(ReleaseToolsTest, RefusesWhatWouldPublishSomethingUnsafe)
{
    const QStringList release{QStringLiteral("--version"), QStringLiteral("2.0"),
                              QStringLiteral("--build"),   QStringLiteral("2"),
                              QStringLiteral("--archive"), path("Quillory-2.0.zip"),
                              QStringLiteral("--url"),     QStringLiteral("Quillory-2.0.zip")};
    ASSERT_EQ(sign(release).status, 0);
    const QByteArray feed = contents(path("feed.json"));

    // A feed changed after signing is not extended.
    write(path("feed.json"), QByteArray(feed).replace("2.0", "9.9"));
    ToolRun refused = sign(release);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("has no valid signature of this key")) << refused.err.toStdString();
    write(path("feed.json"), feed);

    // An archive address the application would not fetch.
    QStringList plainHttp = release;
    plainHttp.last() = QStringLiteral("http://updates.example.org/Quillory-2.0.zip");
    refused = sign(plainHttp);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("is not an https address")) << refused.err.toStdString();

    // A key others may read.
    ASSERT_EQ(::chmod(QFile::encodeName(key()).constData(), 0644), 0);
    refused = sign(release);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("only you can read")) << refused.err.toStdString();
    EXPECT_EQ(contents(path("feed.json")), feed);
}

} // namespace

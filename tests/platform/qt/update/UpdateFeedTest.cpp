// The update feed: what a feed item must hold, which release is offered, and
// the detached signature file.
#include "UpdateFeed.h"

#include "UpdateSigningKey.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

const QUrl feedUrl(QStringLiteral("https://updates.example.org/quillory/feed.json"));
const QByteArray signature64 = encodeBase64(QByteArray(64, '\x5a'));

QByteArray feedWith(const QByteArray& item)
{
    return "{\"items\":[" + item + "]}";
}

struct FeedCase {
    const char* name;
    QByteArray document;
    // Empty: the feed reads; otherwise the error it gives.
    QString error;
};

void PrintTo(const FeedCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateFeedParseTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(UpdateFeedParseTest, ReadsOnlyWellFormedFeeds)
{
    const auto parsed = UpdateFeed::parse(GetParam().document, feedUrl);
    if (GetParam().error.isEmpty()) {
        ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(parsed)) << std::get<QString>(parsed).toStdString();
    } else {
        ASSERT_TRUE(std::holds_alternative<QString>(parsed));
        EXPECT_EQ(std::get<QString>(parsed), GetParam().error);
    }
}

const QByteArray downloadable = "{\"version\":\"2.0\",\"build\":2,\"url\":\"Quillory-2.0.zip\",\"length\":1234,"
                                "\"signature\":\""
                                + signature64 + "\"}";

INSTANTIATE_TEST_SUITE_P(
    UpdateFeed, UpdateFeedParseTest,
    ::testing::Values(
        FeedCase{"Downloadable", feedWith(downloadable), {}},
        FeedCase{"InformationOnly",
                 feedWith(R"({"version":"3.0","build":3,"information-url":"https://example.org/3"})"),
                 {}},
        FeedCase{"NoItems", R"({"items":[]})", {}},
        FeedCase{"UnknownMembersAreKept",
                 feedWith(R"({"version":"3.0","build":3,"information-url":"x","channel":"beta"})"),
                 {}},
        FeedCase{"NoItemList", R"({"item":[]})", QStringLiteral("The update feed has no list of \"items\".")},
        FeedCase{"ItemNotAnObject", feedWith("\"2.0\""), QStringLiteral("Item 1 of the update feed is not an object.")},
        FeedCase{"NoVersion", feedWith(R"({"build":2,"information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed has no \"version\".")},
        FeedCase{"BlankVersion", feedWith(R"({"version":" ","build":2,"information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed has an empty \"version\".")},
        FeedCase{"BuildZero", feedWith(R"({"version":"2.0","build":0,"information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed has a \"build\" that is not a whole number above 0.")},
        FeedCase{"BuildNegative", feedWith(R"({"version":"2.0","build":-2,"information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed has a \"build\" that is not a whole number above 0.")},
        FeedCase{"BuildFraction", feedWith(R"({"version":"2.0","build":2.5,"information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed has a \"build\" that is not a whole number above 0.")},
        FeedCase{"BuildText", feedWith(R"({"version":"2.0","build":"2","information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed has a \"build\" that is not a whole number above 0.")},
        FeedCase{"NeitherArchiveNorInformation", feedWith(R"({"version":"2.0","build":2})"),
                 QStringLiteral("Item 1 of the update feed needs either \"url\" or \"information-url\".")},
        FeedCase{"BothArchiveAndInformation",
                 feedWith(R"({"version":"2.0","build":2,"url":"a.zip","information-url":"x"})"),
                 QStringLiteral("Item 1 of the update feed needs either \"url\" or \"information-url\".")},
        FeedCase{"NoLength",
                 feedWith("{\"version\":\"2.0\",\"build\":2,\"url\":\"a.zip\",\"signature\":\"" + signature64 + "\"}"),
                 QStringLiteral("Item 1 of the update feed has no \"length\".")},
        FeedCase{
            "ShortSignature",
            feedWith("{\"version\":\"2.0\",\"build\":2,\"url\":\"a.zip\",\"length\":5,\"signature\":\""
                     + encodeBase64(QByteArray(63, 'x')) + "\"}"),
            QStringLiteral("Item 1 of the update feed has a \"signature\" that is not a base64 Ed25519 signature.")},
        FeedCase{"SecondItemBroken", "{\"items\":[" + downloadable + R"(,{"version":"1"}]})",
                 QStringLiteral("Item 2 of the update feed has no \"build\".")}),
    [](const ::testing::TestParamInfo<FeedCase>& param) { return std::string(param.param.name); });

// The JSON library's own wording follows the fixed opening.
TEST(UpdateFeedTest, NotJsonSaysWhyAfterItsOpening)
{
    const auto parsed = UpdateFeed::parse("<rss/>", feedUrl);
    ASSERT_TRUE(std::holds_alternative<QString>(parsed));
    EXPECT_TRUE(std::get<QString>(parsed).startsWith(QStringLiteral("The update feed is not valid JSON: ")));
}

TEST(UpdateFeedTest, AddressesResolveAgainstTheFeedAndTheNewestBuildAboveOursIsOffered)
{
    const QByteArray document =
        "{\"items\":["
        "{\"version\":\"1.9\",\"build\":19,\"url\":\"old/Quillory-1.9.zip\",\"length\":10,\"signature\":\""
        + signature64
        + "\"},"
          "{\"version\":\"2.1\",\"build\":21,\"url\":\"https://cdn.example.org/"
          "Quillory-2.1.zip\",\"length\":30,\"signature\":\""
        + signature64
        + "\",\"notes\":\"Faster <b>scrolling</b>.\"},"
          "{\"version\":\"2.0\",\"build\":20,\"information-url\":\"../about/2.0\"}"
          "]}";
    const auto parsed = UpdateFeed::parse(document, feedUrl);
    ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(parsed));
    const auto& items = std::get<std::vector<UpdateItem>>(parsed);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].archiveUrl, QUrl(QStringLiteral("https://updates.example.org/quillory/old/Quillory-1.9.zip")));
    EXPECT_EQ(items[2].informationUrl, QUrl(QStringLiteral("https://updates.example.org/about/2.0")));
    EXPECT_TRUE(items[2].informationOnly());
    EXPECT_EQ(items[1].notes, QStringLiteral("Faster <b>scrolling</b>."));
    EXPECT_EQ(items[1].signature, QByteArray(64, '\x5a'));

    struct Choice {
        qint64 ours;
        std::optional<qint64> offered;
    };
    for (const Choice choice :
         {Choice{1, 21}, Choice{19, 21}, Choice{20, 21}, Choice{21, std::nullopt}, Choice{99, std::nullopt}}) {
        const auto newest = UpdateFeed::newest(items, choice.ours);
        EXPECT_EQ(newest ? std::optional(newest->build) : std::nullopt, choice.offered) << "ours " << choice.ours;
    }
}

TEST(UpdateFeedTest, TheSignatureFileIsBase64WithAtMostOneLineBreak)
{
    const QByteArray signature(64, '\x11');
    const QByteArray file = UpdateFeed::signatureFile(signature);
    EXPECT_TRUE(file.endsWith('\n'));
    EXPECT_EQ(UpdateFeed::signatureFromFile(file), signature);
    EXPECT_EQ(UpdateFeed::signatureFromFile(file.chopped(1)), signature);
    for (const QByteArray& broken : {file + '\n', QByteArray(" ") + file, file.chopped(2) + '\n', QByteArray(),
                                     encodeBase64(QByteArray(65, '\x11')), file.left(10) + "\n" + file.mid(10)}) {
        EXPECT_FALSE(UpdateFeed::signatureFromFile(broken).has_value()) << broken.toStdString();
    }
    EXPECT_EQ(UpdateFeed::signatureUrl(QUrl(QStringLiteral("https://example.org/feed.json?channel=2"))),
              QUrl(QStringLiteral("https://example.org/feed.json.sig?channel=2")));
}

TEST(UpdateFeedTest, AnItemWrittenByTheSigningToolReadsBack)
{
    UpdateItem item;
    item.version = QStringLiteral("2.0");
    item.build = 2;
    item.archiveUrl = QUrl(QStringLiteral("Quillory-2.0.zip"));
    item.length = 4096;
    item.signature = QByteArray(64, '\x42');
    item.notes = QStringLiteral("Line one\nLine two");
    const std::string text = nlohmann::json{{"items", {UpdateFeed::toJson(item)}}}.dump();
    const auto parsed = UpdateFeed::parse(QByteArray::fromStdString(text), feedUrl);
    ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(parsed));
    UpdateItem expected = item;
    expected.archiveUrl = feedUrl.resolved(item.archiveUrl);
    EXPECT_EQ(std::get<std::vector<UpdateItem>>(parsed), std::vector<UpdateItem>{expected});
}

} // namespace

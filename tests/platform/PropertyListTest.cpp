#include "PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

std::string plist(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

TEST(PropertyList, ReadsEveryKindOfValue)
{
    const auto parsed = PropertyList::parse(plist(R"(<dict>
        <key>CFBundleIdentifier</key><string>dev.example.app</string>
        <key>Count</key><integer> -42 </integer>
        <key>Ratio</key><real>0.5</real>
        <key>On</key><true/>
        <key>Off</key><false/>
        <key>Groups</key><array><string>a</string><string>b &amp; c</string></array>
        <key>Nested</key><dict><key>x</key><string></string></dict>
    </dict>)"));
    ASSERT_TRUE(std::holds_alternative<PropertyList::Value>(parsed));
    const auto& root = std::get<PropertyList::Value>(parsed);
    EXPECT_EQ(PropertyList::string(root, "CFBundleIdentifier"), "dev.example.app");
    const auto& entries = std::get<PropertyList::Dictionary>(root.data);
    EXPECT_EQ(std::get<std::int64_t>(entries.at("Count").data), -42);
    EXPECT_EQ(std::get<double>(entries.at("Ratio").data), 0.5);
    EXPECT_EQ(entries.at("On"), PropertyList::Value{true});
    EXPECT_EQ(entries.at("Off"), PropertyList::Value{false});
    const auto& groups = std::get<PropertyList::Array>(entries.at("Groups").data);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(std::get<std::string>(groups[1].data), "b & c");
    EXPECT_EQ(PropertyList::string(entries.at("Nested"), "x"), "");
    EXPECT_EQ(PropertyList::string(root, "Count"), std::nullopt);
    EXPECT_EQ(PropertyList::string(root, "Missing"), std::nullopt);
}

struct InvalidCase {
    const char* name;
    std::string document;
};

class PropertyListInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(PropertyListInvalid, IsRefusedWithASentence)
{
    const auto parsed = PropertyList::parse(GetParam().document, "Info.plist");
    ASSERT_TRUE(std::holds_alternative<PropertyList::ReadError>(parsed));
    const auto& message = std::get<PropertyList::ReadError>(parsed).message;
    EXPECT_NE(message.find("Info.plist"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Documents, PropertyListInvalid,
                         testing::Values(InvalidCase{"NotXml", "not xml"}, InvalidCase{"Empty", ""},
                                         InvalidCase{"OtherRoot", "<dict><key>a</key><string>b</string></dict>"},
                                         InvalidCase{"NoValue", plist("")},
                                         InvalidCase{"TwoRoots", plist("<string>a</string><string>b</string>")},
                                         InvalidCase{"KeyWithoutValue", plist("<dict><key>a</key></dict>")},
                                         InvalidCase{"ValueWithoutKey", plist("<dict><string>a</string></dict>")},
                                         InvalidCase{"IntegerOutOfRange",
                                                     plist("<integer>99999999999999999999</integer>")},
                                         InvalidCase{"IntegerWithText", plist("<integer>12abc</integer>")},
                                         InvalidCase{"UnsupportedData", plist("<data>AAAA</data>")},
                                         InvalidCase{"Unclosed", plist("<dict><key>a</key><string>b</string>")}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PropertyList, ReadRefusesMissingAndOversizedFiles)
{
    const auto folder = std::filesystem::temp_directory_path() / ("plist-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto missing = PropertyList::read(folder / "absent.plist");
    ASSERT_TRUE(std::holds_alternative<PropertyList::ReadError>(missing));
    EXPECT_NE(std::get<PropertyList::ReadError>(missing).message.find("absent.plist"), std::string::npos);

    // The limit is 1 MiB, read in pieces: one byte more is refused.
    const auto sized = [](std::size_t size) {
        const std::string frame = plist("<string></string>");
        return plist("<string>" + std::string(size - frame.size(), 'x') + "</string>");
    };
    const auto large = folder / "large.plist";
    std::ofstream(large) << sized((1 << 20) + 1);
    EXPECT_TRUE(std::holds_alternative<PropertyList::ReadError>(PropertyList::read(large)));
    const auto largest = folder / "largest.plist";
    std::ofstream(largest) << sized(1 << 20);
    const auto largestRead = PropertyList::read(largest);
    ASSERT_TRUE(std::holds_alternative<PropertyList::Value>(largestRead));
    const std::string* text = std::get<PropertyList::Value>(largestRead).string();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size(), (1u << 20) - plist("<string></string>").size());

    const auto small = folder / "Info.plist";
    std::ofstream(small) << plist("<dict><key>k</key><string>v</string></dict>");
    const auto read = PropertyList::read(small);
    ASSERT_TRUE(std::holds_alternative<PropertyList::Value>(read));
    EXPECT_EQ(PropertyList::string(std::get<PropertyList::Value>(read), "k"), "v");
    std::filesystem::remove_all(folder);
}

} // namespace

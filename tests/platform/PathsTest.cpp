#include "Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears one environment variable for the life of the guard.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct XdgCase {
    const char* description;
    const char* xdgValue;
    const char* expected;
};

void PrintTo(const XdgCase& c, std::ostream* os) { *os << c.description; }

class XdgFolders : public ::testing::TestWithParam<XdgCase> {};

TEST_P(XdgFolders, ApplicationSupportAndConfigurationFollowTheBaseFolderRules)
{
    const XdgCase& example = GetParam();
    EnvironmentVariable home("HOME", "/home/reader");
    {
        EnvironmentVariable data("XDG_DATA_HOME", example.xdgValue);
        std::string expected = example.expected != nullptr ? example.expected : "/home/reader/.local/share";
        EXPECT_EQ(Paths::applicationSupport(), expected) << example.description;
    }
    {
        EnvironmentVariable config("XDG_CONFIG_HOME", example.xdgValue);
        std::string expected = example.expected != nullptr ? example.expected : "/home/reader/.config";
        EXPECT_EQ(Paths::configuration(), expected) << example.description;
    }
}

// expected null: the home-based default.
INSTANTIATE_TEST_SUITE_P(Values, XdgFolders,
                         ::testing::Values(XdgCase { "unset", nullptr, nullptr },
                                           XdgCase { "empty", "", nullptr },
                                           XdgCase { "relative, ignored", "relative/data", nullptr },
                                           XdgCase { "dot-relative, ignored", "./data", nullptr },
                                           XdgCase { "absolute", "/srv/xdg", "/srv/xdg" }));

TEST(Paths, HomeComesFromHomeWhenAbsoluteElseFromThePasswordDatabase)
{
    std::optional<std::filesystem::path> recorded = Paths::homeFromPasswordDatabase();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(recorded->is_absolute());
    {
        EnvironmentVariable home("HOME", "/tmp/elsewhere");
        EXPECT_EQ(Paths::homeFromEnvironment(), "/tmp/elsewhere");
        // The helpers' entry ignores the environment.
        EXPECT_EQ(Paths::homeFromPasswordDatabase(), recorded);
    }
    for (const char* value : { static_cast<const char*>(nullptr), "", "not/absolute" }) {
        EnvironmentVariable home("HOME", value);
        EXPECT_EQ(Paths::homeFromEnvironment(), *recorded) << (value != nullptr ? value : "(unset)");
    }
}

TEST(Paths, ExplicitHomeFoldersIgnoreTheEnvironment)
{
    EnvironmentVariable data("XDG_DATA_HOME", "/srv/xdg");
    EXPECT_EQ(Paths::applicationSupport("/home/reader"), "/home/reader/.local/share");
    EXPECT_EQ(Paths::sandboxContainerData("/home/reader", "dev.corvane.quillory"),
              "/home/reader/.var/app/dev.corvane.quillory/data");
}

TEST(Paths, AFolderThatNeedsAHomeRefusesARelativeOrMissingOne)
{
    EXPECT_THROW(Paths::xdgFolder(nullptr, "", ".config"), std::runtime_error);
    EXPECT_THROW(Paths::xdgFolder("relative", "home/reader", ".config"), std::runtime_error);
    EXPECT_EQ(Paths::xdgFolder("/srv/xdg", "", ".config"), "/srv/xdg");
}

} // namespace

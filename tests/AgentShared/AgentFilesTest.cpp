#include "AgentFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(AgentFiles, RequestNamesAreUuidsWithALowerCaseExtension)
{
    const struct {
        const char* name;
        std::optional<std::string> uuid;
    } cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.request", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"0f8fad5b-d9cb-469f-a165-70867728950e.request", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.REQUEST", std::nullopt},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.response", std::nullopt},
        {"notes.request", std::nullopt},
        {".request", std::nullopt},
        {"0F8FAD5BD9CB469FA16570867728950E.request", std::nullopt},
        {"0F8FAD5B-D9CB-469F-A165-70867728950G.request", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentFiles::requestUuid(c.name), c.uuid) << c.name;
    const std::string fresh = AgentFiles::randomUuidText();
    EXPECT_TRUE(AgentFiles::isUuidText(fresh));
    EXPECT_EQ(fresh.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(fresh, AgentFiles::randomUuidText());
}

class AtomicWrite : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("agent-files-" + AgentFiles::randomUuidText());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path folder;
};

TEST_F(AtomicWrite, ReplacesTheFileWithOwnerOnlyAccessWhateverTheUmask)
{
    const fs::path file = folder / "connection.json";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0644);
    const mode_t previous = ::umask(0);
    const auto error = AgentFiles::writeAtomically(file, "new bytes");
    ::umask(previous);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(read(file), "new bytes");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, AFailureLeavesNothingBehind)
{
    const auto error = AgentFiles::writeAtomically(folder / "missing" / "connection.json", "x");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    fs::create_directory(folder / "target");
    std::ofstream(folder / "target" / "inside") << "x";
    EXPECT_TRUE(AgentFiles::writeAtomically(folder / "target", "bytes"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

} // namespace

// The provisioning gate: cloud sync only for an application folder that carries
// a team identifier, the cloud entitlements and a provisioning profile.
#include "DurableFile.h"
#include "ScriptCloudSync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Every generated file is wrapped in the same property-list header and closing tag, so the cases
// differ only in the dictionary inside.
const std::string plistStart = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
const std::string plistEnd = "</plist>";

// Builds an Info.plist with a fixed bundle identifier and pastes `team` in verbatim after it. An
// empty string gives a file with no team key; the other cases inject a team entry that is empty or
// of the wrong type.
std::string infoWithTeam(const std::string& team)
{
    return plistStart + "<dict><key>CFBundleIdentifier</key><string>dev.corvane.quillory</string>" + team + "</dict>"
           + plistEnd;
}

// Builds the entitlements dictionary with the two keys the gate reads. Both values are raw XML
// fragments, so a case can swap in a wrong type, a list without the expected container, or a
// different service.
std::string entitlements(const std::string& containers, const std::string& services)
{
    return plistStart + "<dict><key>com.apple.developer.icloud-container-identifiers</key>" + containers
           + "<key>com.apple.developer.icloud-services</key>" + services + "</dict>" + plistEnd;
}

const std::string team = "<key>TeamIdentifier</key><string>CORVANEDEV</string>";
// The expected container is the second item, so the Complete case passes only if the gate searches
// the whole list.
const std::string containers =
    "<array><string>iCloud.other</string><string>iCloud.dev.corvane.quillory</string></array>";
const std::string services = "<array><string>CloudKit</string></array>";

// One row of the table. An absent `info` or `entitlements` means that file is not written at all.
// `profile` says whether the profile file exists, and `passes` is the result the gate must give.
struct GateCase {
    const char* name;
    std::optional<std::string> info;
    std::optional<std::string> entitlements;
    bool profile;
    bool passes;
};

class ProvisioningGateTest : public ::testing::TestWithParam<GateCase> {};

} // namespace

TEST_P(ProvisioningGateTest, AsksForEveryPiece)
{
    // Each case gets a fresh temporary folder as the contents folder, so files written by one case
    // never reach another.
    QTemporaryDir directory;
    const fs::path contents = directory.path().toStdString();
    if (GetParam().info)
        DurableFile::createNew(contents / "Info.plist", *GetParam().info);
    if (GetParam().entitlements)
        DurableFile::createNew(contents / "Quillory.entitlements", *GetParam().entitlements);
    if (GetParam().profile)
        DurableFile::createNew(contents / "embedded.provisionprofile", "profile");
    // The gate receives only the folder path and must find all three files there; the table
    // expects a missing or malformed piece to give false.
    EXPECT_EQ(ScriptCloudSync::hasCloudEntitlement(contents), GetParam().passes);
}

// The name generator uses each row's `name`, so a failing case is reported by that name rather
// than by its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProvisioningGateTest,
    ::testing::Values(
        GateCase{"Complete", infoWithTeam(team), entitlements(containers, services), true, true},
        GateCase{"NoProfile", infoWithTeam(team), entitlements(containers, services), false, false},
        GateCase{"NoTeam", infoWithTeam(""), entitlements(containers, services), true, false},
        GateCase{"EmptyTeam", infoWithTeam("<key>TeamIdentifier</key><string></string>"),
                 entitlements(containers, services), true, false},
        GateCase{"TeamNotAString", infoWithTeam("<key>TeamIdentifier</key><integer>7</integer>"),
                 entitlements(containers, services), true, false},
        GateCase{"NoInfo", std::nullopt, entitlements(containers, services), true, false},
        GateCase{"NoEntitlements", infoWithTeam(team), std::nullopt, true, false},
        GateCase{"DamagedEntitlements", infoWithTeam(team), std::string("<plist><dict>"), true, false},
        GateCase{"OtherContainer", infoWithTeam(team),
                 entitlements("<array><string>iCloud.other</string></array>", services), true, false},
        GateCase{"ContainerNotAList", infoWithTeam(team),
                 entitlements("<string>iCloud.dev.corvane.quillory</string>", services), true, false},
        GateCase{"ListWithANonString", infoWithTeam(team),
                 entitlements("<array><string>iCloud.dev.corvane.quillory</string><true/></array>", services), true,
                 false},
        GateCase{"NoCloudService", infoWithTeam(team),
                 entitlements(containers, "<array><string>CloudDocuments</string></array>"), true, false}),
    [](const ::testing::TestParamInfo<GateCase>& param) { return std::string(param.param.name); });

// Runs the gate on the folder named by QUILLORY_BUNDLE_CONTENTS_PATH instead of a temporary one.
// The built files must therefore hold every piece the Complete case writes.
TEST(ProvisioningGateBuildTest, TheBuiltApplicationFolderIsProvisioned)
{
    EXPECT_TRUE(ScriptCloudSync::hasCloudEntitlement(fs::path(QUILLORY_BUNDLE_CONTENTS_PATH)));
}

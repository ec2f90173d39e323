#pragma once

#include "PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the application folder says about how it was built for distribution: the
// team identifier in Contents/Info.plist, the entitlements in
// Contents/Quillory.entitlements (an XML property list) and whether a
// provisioning profile, Contents/embedded.provisionprofile, is present. No Qt.
namespace CodeSigning {

inline constexpr std::string_view teamIdentifierKey = "TeamIdentifier";
inline constexpr std::string_view entitlementsFileName = "Quillory.entitlements";
inline constexpr std::string_view provisioningProfileName = "embedded.provisionprofile";

struct Information {
    // Absent when Info.plist has none (or not as a string).
    std::optional<std::string> teamIdentifier;
    PropertyList::Dictionary entitlements;
    bool hasProvisioningProfile = false;
};

// None when Info.plist or the entitlements file is missing or unreadable, or
// the entitlements are not a dictionary.
std::optional<Information> read(const std::filesystem::path& bundleContents);

// Whether the entitlement `key` is a list of strings that holds `value`.
bool listContains(const Information& information, std::string_view key, std::string_view value);

} // namespace CodeSigning

/*
 * Reads what a bundle's Contents folder records about how it was signed into an Information value,
 * and answers whether one entitlement holds a given string.
 */
#include "CodeSigning.h"

#include <sys/stat.h>

namespace CodeSigning {

std::optional<Information> read(const std::filesystem::path& bundleContents)
{
    auto info = PropertyList::read(bundleContents / "Info.plist");
    auto entitlements = PropertyList::read(bundleContents / entitlementsFileName);
    const auto* infoValue = std::get_if<PropertyList::Value>(&info);
    const auto* entitlementsValue = std::get_if<PropertyList::Value>(&entitlements);
    // Both property lists must read as values and the entitlements must be a dictionary; a missing
    // team identifier only leaves the optional empty.
    if (!infoValue || !entitlementsValue || !entitlementsValue->dictionary())
        return std::nullopt;
    Information information;
    information.teamIdentifier = PropertyList::string(*infoValue, teamIdentifierKey);
    information.entitlements = *entitlementsValue->dictionary();
    struct stat status {};
    const std::filesystem::path profile = bundleContents / provisioningProfileName;
    // Presence rests on stat succeeding alone, so any kind of file at that name counts.
    information.hasProvisioningProfile = ::stat(profile.c_str(), &status) == 0;
    return information;
}

bool listContains(const Information& information, std::string_view key, std::string_view value)
{
    auto entry = information.entitlements.find(key);
    if (entry == information.entitlements.end() || !entry->second.array())
        return false;
    bool found = false;
    for (const PropertyList::Value& item : *entry->second.array()) {
        const std::string* text = item.string();
        // One non-string item makes the answer false even after a match: ["a", 1] searched for "a"
        // gives false.
        if (text == nullptr)
            return false;
        found = found || *text == value;
    }
    return found;
}

} // namespace CodeSigning

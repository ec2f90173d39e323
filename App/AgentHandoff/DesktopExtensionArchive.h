#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Packs a folder's contents into a ZIP archive (deflate), the way a desktop
// extension is shipped: the folder's entries at the archive's root, folders
// as 0755, files as 0755 when executable and 0644 otherwise, no owner names
// and nothing but the entries themselves. The archive is written under a
// temporary name beside `archive` and renamed into place once complete, so a
// failure leaves no half-written archive. Symbolic links and special files are
// refused.
namespace DesktopExtensionArchive {

// Why packing failed, or none when the archive is in place.
std::optional<std::string> write(const std::filesystem::path& folder, const std::filesystem::path& archive);

} // namespace DesktopExtensionArchive

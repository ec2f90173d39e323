/*
 * Creates the owner-only library folder and opens the store file inside it, turning every failure
 * into objectstore::StoreError.
 */
#include "AppRuntime.h"

#include "DurableFile.h"
#include "Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace AppRuntime {

std::unique_ptr<ScriptContainer> makeStorage()
{
    std::filesystem::path folder;
    try {
        // A failure to find the folder is rethrown as StoreError, carrying the same text.
        folder = Paths::applicationSupport() / "Quillory";
    } catch (const std::runtime_error& error) {
        throw objectstore::StoreError(error.what());
    }
    // The folders above keep the usual attributes; the library's own folder is
    // owner-only, also when it was made before.
    std::error_code error;
    // Parent folders get default permissions; the error_code overload reports a failure instead of
    // throwing.
    std::filesystem::create_directories(folder.parent_path(), error);
    // mkdir with 0700 makes a new folder owner-only. EEXIST is accepted only when the existing
    // path is a directory.
    if (!error && ::mkdir(folder.c_str(), 0700) != 0) {
        const int code = errno;
        if (code != EEXIST || !std::filesystem::is_directory(folder, error))
            error = std::error_code(code, std::generic_category());
    }
    if (error)
        throw objectstore::StoreError("The folder \"" + folder.string() + "\" could not be created: " + error.message()
                                      + ".");
    // Also applied to a folder that already existed, whose permissions mkdir left untouched.
    DurableFile::restrictPermissions(folder, 0700);
    return ScriptContainer::open(folder / "library.store");
}

} // namespace AppRuntime

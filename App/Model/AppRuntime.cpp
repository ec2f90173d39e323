#include "AppRuntime.h"

#include "Paths.h"

#include <filesystem>
#include <system_error>

namespace AppRuntime {

std::unique_ptr<ScriptContainer> makeStorage()
{
    std::filesystem::path folder;
    try {
        folder = Paths::applicationSupport() / "Quillory";
    } catch (const std::runtime_error& error) {
        throw objectstore::StoreError(error.what());
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw objectstore::StoreError("The folder \"" + folder.string() + "\" could not be created: " + error.message()
                                      + ".");
    return ScriptContainer::open(folder / "library.store");
}

} // namespace AppRuntime

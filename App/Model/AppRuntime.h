#pragma once

#include "ScriptContext.h"

#include <memory>

// The application's run-wide services that are opened once at start-up.
namespace AppRuntime {

// Opens the script store "library.store" in the "Quillory" folder of Application
// Support, creating that folder (and the folders above it) when needed. Throws
// objectstore::StoreError, whose what() describes the failure for the user, when
// the folder cannot be created or the store cannot be opened.
std::unique_ptr<ScriptContainer> makeStorage();

} // namespace AppRuntime

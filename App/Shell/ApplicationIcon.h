#pragma once

#include <QIcon>

// The application's icon, from its folder: the PNGs the build renders from the
// SVG into Contents/Resources/icons/hicolor/<size>/apps/<identifier>.png, the
// same files the desktop gets when Quillory is installed. PNGs rather than the
// SVG, so no SVG icon engine is needed at run time. Empty when the folder holds
// none.
namespace ApplicationIcon {

// The running program's folder (<X.app>/Contents/MacOS/<program>), the icons
// named by the desktop file name, which is the bundle identifier: no need to
// read Info.plist for it at start-up.
QIcon ofApplication();

} // namespace ApplicationIcon

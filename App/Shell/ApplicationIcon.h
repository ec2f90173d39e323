#pragma once

#include <QIcon>

struct HostBundle;

// The application's icon, from its folder: the PNGs the build renders from the
// SVG into Contents/Resources/icons/hicolor/<size>/apps/<bundle identifier>.png,
// the same files the desktop gets when Quillory is installed. PNGs rather than
// the SVG, so no SVG icon engine is needed at run time. Empty when the folder
// holds none.
namespace ApplicationIcon {

QIcon fromBundle(const HostBundle& bundle);

} // namespace ApplicationIcon

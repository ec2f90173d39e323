#pragma once

#include <string_view>

namespace HelpText {
extern const std::string_view text;
}

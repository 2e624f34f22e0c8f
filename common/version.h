#pragma once

#include <string_view>

// The release of the door and its tools, as the build names it.
inline constexpr std::string_view kzdVersion = KZD_VERSION;

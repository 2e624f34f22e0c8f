// Reading the sysop tools' command lines: an option that takes a value has it
// after "=" (--door-dir=FOLDER) or as the argument after it (--door-dir
// FOLDER), as getopt_long reads long options.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The option an argument names: "--door-dir" of "--door-dir=FOLDER" and of
// "--door-dir".
std::string_view optionName(std::string_view argument);

// The value of the option arguments[index] names: after its "=", or else the
// next argument, which `index` then moves onto. nullopt when the option has
// no "=" and is the last argument.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       std::size_t& index);

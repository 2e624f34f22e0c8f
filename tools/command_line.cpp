#include "tools/command_line.h"

std::string_view optionName(std::string_view argument) {
    return argument.substr(0, argument.find('='));
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       std::size_t& index) {
    const std::string& argument = arguments[index];
    if (std::size_t equals = argument.find('='); equals != std::string::npos) {
        return argument.substr(equals + 1);
    }
    if (index + 1 < arguments.size()) {
        return arguments[++index];
    }
    return std::nullopt;
}

#pragma once

#include <string>
#include <vector>

namespace fw::os {

// This process's own arguments, the program's name first, as the kernel keeps them.
std::vector<std::string> own_command_line();

}  // namespace fw::os

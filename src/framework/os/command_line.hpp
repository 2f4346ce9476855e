#pragma once

#include <string>
#include <vector>

namespace fw::os {

// This process's own arguments, the program's name first, as the system keeps
// them (UTF-8).
std::vector<std::string> own_command_line();

// A Windows command line that CommandLineToArgvW and the C runtime both split
// back into `program` and exactly `args` (UTF-8 in and out). The program is
// quoted whole: a path holds no quote.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace fw::os

#include "framework/os/command_line.hpp"

namespace fw::os {

namespace {

// Inside quotes, backslashes are literal unless a run of them stands before
// a quote: then each one is doubled and the quote escaped. Runs before the
// closing quote are doubled too.
void append_quoted(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  // The first word is split by its own rule: up to the closing quote, with
  // no escapes at all.
  std::string line = "\"" + program + "\"";
  for (const auto& arg : args) {
    line.push_back(' ');
    append_quoted(line, arg);
  }
  return line;
}

}  // namespace fw::os

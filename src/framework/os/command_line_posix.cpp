/*
 * Reads this process's arguments from /proc/self/cmdline, where each one ends in a NUL byte, and
 * splits them into strings in order.
 */
#include <fstream>
#include <iterator>

#include "framework/os/command_line.hpp"

namespace fw::os {

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last argument with no closing NUL runs to the end of the data; "a\0\0b" gives "a", "" and
    // "b".
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace fw::os

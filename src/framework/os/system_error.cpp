/*
 * Turns an error_code into an Error, keeping the code beside its message.
 */
#include "framework/os/system_error.hpp"

#include <string>

namespace fw::os {

Error system_error(std::error_code code, std::string_view what) {
  std::string text = code.message();
  if (!what.empty()) text = std::string(what) + ": " + text;
  return make_error(std::move(text), code);
}

}  // namespace fw::os

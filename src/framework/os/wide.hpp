// UTF-8 to UTF-16 and back, for the Windows forms.
#pragma once

#include <string>
#include <string_view>

namespace fw::os {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace fw::os

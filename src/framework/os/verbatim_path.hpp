// Windows paths in the form the system takes name by name ("\\?\"): no
// device names such as nul, no trailing dots or spaces dropped, no MAX_PATH.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw::os {

// The full path of a path's start as the Win32 rules give it: of "." (the
// current folder), "X:" (that drive's current folder) or "\" (the current
// drive's root); empty when it cannot be had.
using QualifyStart = std::function<std::wstring(std::wstring_view start)>;

// `path` with "\\?\" (or "\\?\UNC\" for a share) in front: separators made
// single backslashes, "." and ".." resolved, and every name kept exactly as
// it is written. Only a relative start goes through `qualify`. A path that
// is verbatim already is kept whole; a device path ("\\.\") gives nothing.
std::optional<std::wstring> verbatim_path(std::wstring_view path, const QualifyStart& qualify);

}  // namespace fw::os

// The permission data compiled into the application: every manifest of the
// framework's core and of the registered plug-ins, and the resolved table of
// what the configuration grants (nothing).
#pragma once

#include "framework/authority.hpp"

namespace kp::config {

fw::PermissionData permission_data();

}  // namespace kp::config

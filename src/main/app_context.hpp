// The application context compiled into the executable.
#pragma once

#include "framework/config.hpp"

namespace shell {

fw::Context create_app_context(fw::Assets assets);

}  // namespace shell

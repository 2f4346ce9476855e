#pragma once

#include "framework/app.hpp"

namespace shell {

// The setup hook: the window "main", the managed state, the data folder and
// the backend's start.
fw::Result<void> setup_app(const fw::AppHandle& app);

}  // namespace shell

// Opener: opens addresses with the desktop's default handler, outside the app.
#pragma once

#include <memory>

#include "framework/app.hpp"

namespace fw::plugins {

// Registers an OpenerComponent in the managed state. It adds no page script.
// The component opens an address only in answer to the user's recent input
// in a window (AppCore::opener_input), one address per input.
std::unique_ptr<Plugin> opener_plugin();

// The platform's form: the desktop's default handler for an address.
std::shared_ptr<Opener> system_opener();

}  // namespace fw::plugins

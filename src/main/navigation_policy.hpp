// Where the window may go, and what happens to new-window requests.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "main/backend_state.hpp"
#include "url/url.hpp"

namespace shell {

// https, no user name, no password.
bool is_secure_outside(const url::Url& address);

bool allow_navigation(const fw::AppHandle& app, BackendOrigin& backend_origin,
                      const url::Url& address);

fw::NewWindowResponse handle_new_window(const fw::AppHandle& app, const url::Url& address,
                                        const fw::NewWindowFeatures& features);

}  // namespace shell

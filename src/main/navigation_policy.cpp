#include "main/navigation_policy.hpp"

#include <mutex>

#include "framework/app_page.hpp"

namespace shell {

namespace {

// The opener's answer does not change ours.
void open_outside(const fw::AppHandle& app, const url::Url& address) {
  if (auto opener = app.opener()) (void)opener->open_url(address.href());
}

}  // namespace

bool is_secure_outside(const url::Url& address) {
  return address.scheme() == "https" && !address.has_credentials();
}

bool allow_navigation(const fw::AppHandle& app, BackendOrigin& backend_origin,
                      const url::Url& address) {
  // Held for the whole decision, the opener call included, so that a decision
  // never mixes an old origin with a new one.
  std::lock_guard lock(backend_origin.mutex);
  if (!backend_origin.origin) {
    // Before the backend has announced itself: only our own app pages.
    if (address.scheme() == fw::app_page_scheme) return true;
    auto host = address.host();
    return host && *host == fw::app_page_host;
  }
  if (address.origin() == *backend_origin.origin) return true;
  if (is_secure_outside(address)) open_outside(app, address);
  return false;
}

fw::NewWindowResponse handle_new_window(const fw::AppHandle& app, const url::Url& address,
                                        const fw::NewWindowFeatures& /*features*/) {
  if (is_secure_outside(address)) open_outside(app, address);
  return fw::NewWindowResponse::Deny;
}

}  // namespace shell

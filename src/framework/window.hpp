// Windows as the application sees them: thread-safe handles whose work the
// window system marshals to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.hpp"
#include "url/url.hpp"

namespace fw {

struct NewWindowFeatures {
  std::optional<int> x, y, width, height;
};

// Windows are made only through the builder, so refusal is the one answer.
enum class NewWindowResponse { Deny };

// Called on the main thread before every navigation of the window.
using NavigationHook = std::function<bool(const url::Url&)>;
// Called on the main thread before a page opens a new window.
using NewWindowHook = std::function<NewWindowResponse(const url::Url&, const NewWindowFeatures&)>;

struct WindowOptions {
  std::string label;
  std::string app_page;  // path of an embedded asset, e.g. "index.html"
  std::string title;
  double inner_width = 800, inner_height = 600;  // logical units
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
};

// What the window system provides for each window. Every call may come from any thread.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const std::string& label() const = 0;
  // Accepted once handed to the event loop; an error when the window or loop is gone.
  virtual Result<void> navigate(const url::Url& address) = 0;
  virtual Result<void> eval(std::string script) = 0;
  virtual Result<void> set_focus() = 0;
};

class Window {
 public:
  explicit Window(std::shared_ptr<NativeWindow> impl) : impl_(std::move(impl)) {}
  const std::string& label() const { return impl_->label(); }
  Result<void> navigate(const url::Url& address) const { return impl_->navigate(address); }
  Result<void> eval(std::string script) const { return impl_->eval(std::move(script)); }
  Result<void> set_focus() const { return impl_->set_focus(); }
  const std::shared_ptr<NativeWindow>& native() const { return impl_; }

 private:
  std::shared_ptr<NativeWindow> impl_;
};

// Creates real windows; the GTK layer has one, tests bring their own.
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  virtual Result<std::shared_ptr<NativeWindow>> create(WindowOptions options) = 0;
};

}  // namespace fw

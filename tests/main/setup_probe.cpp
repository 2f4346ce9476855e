// Runs the shell's setup hook through the framework's setup path, with a
// window system of fakes. "window-fails" makes the window's build fail.
// Prints "set up" and ends with 0 when the hook succeeds.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fakes.hpp"
#include "main/setup.hpp"

namespace {

class Factory final : public fw::WindowFactory {
 public:
  explicit Factory(bool fail) : fail_(fail) {}
  fw::Result<std::shared_ptr<fw::NativeWindow>> create(fw::WindowOptions) override {
    if (fail_) return fw::make_error("the window system refused the window");
    return std::shared_ptr<fw::NativeWindow>(std::make_shared<shell_test::FakeWindow>());
  }

 private:
  bool fail_;
};

}  // namespace

int main(int argc, char** argv) {
  bool window_fails = argc > 1 && std::string_view(argv[1]) == "window-fails";
  auto core = std::make_shared<fw::AppCore>("com.ketra.ketra-palvo");
  core->window_factory = std::make_shared<Factory>(window_fails);
  fw::run_setup(&shell::setup_app, fw::AppHandle(core));
  std::printf("set up\n");
  std::fflush(nullptr);
  // The backend's start runs detached on the task runtime.
  std::_Exit(0);
}

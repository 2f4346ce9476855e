// Opens an address through the opener plug-in, as the application would:
//   opener_probe ADDRESS [--with PROGRAM] [--thread] [--input] [--twice]
// --input: the user has just pressed a button in a window; --twice: the same
// address is asked for a second time after the first answer.
// Prints "ok" and exits 0, or prints the first failure and exits 1. The tests run it
// with a temporary XDG setup, which GIO reads once, at its first use.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/opener_plugin.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string address = argv[1];
  std::optional<std::string> with;
  bool on_thread = false, input = false, twice = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--with") == 0 && i + 1 < argc)
      with = argv[++i];
    else if (std::strcmp(argv[i], "--thread") == 0)
      on_thread = true;
    else if (std::strcmp(argv[i], "--input") == 0)
      input = true;
    else if (std::strcmp(argv[i], "--twice") == 0)
      twice = true;
    else
      return 2;
  }

  fw::AppHandle app(std::make_shared<fw::AppCore>("com.ketra.opener-probe"));
  auto plugin = fw::plugins::opener_plugin();
  if (auto started = plugin->initialize(app, nullptr); !started) {
    std::printf("error: %s\n", started.error().message.c_str());
    return 1;
  }
  auto opener = app.opener();
  if (!opener) {
    std::puts("error: no opener registered");
    return 1;
  }

  if (input) app.core()->opener_input->note_input(fw::UserActivation::Clock::now());

  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    fw::Result<void> result = fw::make_error("not run");
    auto open = [&] { result = opener->open_url(address, with); };
    if (on_thread)
      std::thread(open).join();
    else
      open();
    if (!result) {
      std::printf("error: %s\n", result.error().message.c_str());
      return 1;
    }
    std::puts("ok");
  }
  return 0;
}

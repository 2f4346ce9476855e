// Scripts asked for while a load runs wait for the document that load shows;
// run earlier, they would land in the document being replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class ScriptQueue {
 public:
  // The window's own navigation: scripts asked for from now on are for it.
  void load_requested(std::string address);
  // Any load of the main frame, ours or the page's.
  void load_started();
  // The script itself when it may run now; nothing when it is held.
  std::optional<std::string> submit(std::string script);
  // The load has ended (finished or failed): the held scripts, in order.
  std::vector<std::string> load_finished();
  // A load was refused before it started. When it was the window's own, the
  // shown page stays and the held scripts are for it: they are handed back.
  std::vector<std::string> load_refused(std::string_view address);

  bool loading() const { return loading_; }
  // The window's own navigation is asked for and has neither ended nor been refused.
  bool own_load_pending() const { return requested_.has_value(); }

 private:
  bool loading_ = true;  // the first load starts with the window
  std::vector<std::string> held_;
  std::optional<std::string> requested_;
};

}  // namespace fw

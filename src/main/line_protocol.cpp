#include "main/line_protocol.hpp"

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "main/backend_message.hpp"
#include "main/page_notices.hpp"
#include "updates/update_flow.hpp"

namespace shell {

namespace {

constexpr std::size_t read_buffer_size = 8192;

// Lines of the backend's output, read through one fixed buffer. Owns the pipe.
class LineReader {
 public:
  explicit LineReader(fw::os::Handle pipe)
      : pipe_(std::move(pipe)), buffer_(std::make_unique<char[]>(read_buffer_size)) {}

  // The next line, or nothing once the output has ended, cannot be read or
  // is not valid UTF-8; after that it stays ended.
  const std::string* next() {
    if (ended_) return nullptr;
    for (;;) {
      if (begin_ < end_) {
        std::string_view rest(buffer_.get() + begin_, end_ - begin_);
        bool complete = framer_.push(rest);
        begin_ = end_ - rest.size();
        if (complete) return checked();
        continue;
      }
      auto got = fw::os::read_some(pipe_.get(), std::span(buffer_.get(), read_buffer_size));
      if (!got || *got == 0) {
        ended_ = true;
        if (got && framer_.finish() && is_valid_utf8(framer_.line())) return &framer_.line();
        return nullptr;
      }
      begin_ = 0;
      end_ = *got;
    }
  }

 private:
  const std::string* checked() {
    if (is_valid_utf8(framer_.line())) return &framer_.line();
    ended_ = true;
    return nullptr;
  }

  fw::os::Handle pipe_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  LineFramer framer_;
  bool ended_ = false;
};

std::string compact_line(const nlohmann::json& value) {
  // Non-ASCII goes out as UTF-8; bytes that are not UTF-8 become U+FFFD
  // instead of throwing.
  std::string text =
      value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

}  // namespace

nlohmann::json update_status_line(const std::string& status) {
  // nlohmann::json keeps object keys sorted, so `configured` comes first.
  return nlohmann::json{{"configured", updates::signed_updates_configured}, {"status", status}};
}

void send_to_backend(const fw::AppHandle& app, nlohmann::json value) {
  auto* backend = app.try_state<Backend>();
  if (!backend) return;
  std::string line = compact_line(value);
  value = nullptr;
  std::lock_guard lock(backend->mutex);
  if (!backend->child || !backend->child->stdin_pipe || !*backend->child->stdin_pipe) return;
  // A backend that has gone away makes this fail; the line is lost.
  (void)fw::os::write_all(backend->child->stdin_pipe->get(), std::span(line.data(), line.size()));
}

void check_update_task(fw::AppHandle app) {
  auto outcome = updates::run_update(app, /*install_now=*/false);
  send_to_backend(app, update_status_line(outcome.text));
}

void read_backend_output(fw::AppHandle app, fw::Window window, std::string startup_status,
                         std::shared_ptr<BackendOrigin> backend_origin,
                         std::shared_ptr<std::atomic<bool>> backend_ready,
                         fw::os::Handle stdout_pipe) {
  {
    LineReader reader(std::move(stdout_pipe));
    while (const std::string* line = reader.next()) {
      auto decision = decide_line(*line);
      if (auto* ready = std::get_if<ReadyLine>(&decision)) {
        // Origin first, so the navigation hook already knows it; then the
        // status line; then the navigation.
        {
          std::lock_guard lock(backend_origin->mutex);
          backend_origin->origin = std::move(ready->origin);
        }
        send_to_backend(app, update_status_line(startup_status));
        if (window.navigate(ready->address)) backend_ready->store(true);
      } else if (std::holds_alternative<CheckUpdateLine>(decision)) {
        app.spawn([task_app = app] { check_update_task(task_app); });
      }
    }
  }
  (void)window.eval(stopped_page_script);
}

}  // namespace shell

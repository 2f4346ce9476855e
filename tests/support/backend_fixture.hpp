// A backend started by the shell's own code, beside a window of fakes: a
// fresh folder holding the data folder, and the backend ended and reaped
// after each test. Tests that use it link the shell library.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "fakes.hpp"
#include "main/backend_process.hpp"
#include "main/backend_state.hpp"

namespace shell_test {

class BackendFixture : public ::testing::Test {
 protected:
  // The folder is /tmp/<prefix>-XXXXXX, the data folder <that>/<data_name>.
  BackendFixture(std::string prefix, std::string data_name)
      : prefix_(std::move(prefix)), data_name_(std::move(data_name)) {}

  void SetUp() override {
    std::string root_template = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(::mkdtemp(root_template.data()), nullptr);
    root_ = root_template;
    data_ = root_ / data_name_;
    std::filesystem::create_directories(data_);
    app_.emplace_state<shell::Backend>();
  }

  void TearDown() override {
    shell::on_run_event(app_, fw::RunEvent::Exit);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The test backends take their orders from this file in the data folder.
  void commands(const std::string& text) { std::ofstream(data_ / "commands") << text; }

  // What the test backend wrote to a file of that name in the data folder.
  std::string recorded(const std::string& name) {
    std::ifstream in(data_ / name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::filesystem::path root_, data_;
  fw::AppHandle app_ = make_app();
  std::shared_ptr<FakeWindow> fake_ = std::make_shared<FakeWindow>();
  fw::Window window_{fake_};
  std::shared_ptr<shell::BackendOrigin> origin_ = std::make_shared<shell::BackendOrigin>();
  pid_t pid_ = -1;
  bool reaped_ = false;

 private:
  std::string prefix_, data_name_;
};

}  // namespace shell_test

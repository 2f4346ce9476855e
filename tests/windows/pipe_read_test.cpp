#include <windows.h>

#include <functional>
#include <string>

#include "framework/os/handle.hpp"
#include "wine.hpp"

namespace {

namespace fs = std::filesystem;
using fw::os::Handle;

struct Ends {
  Handle read, write;
};

Ends anonymous_pipe() {
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) ADD_FAILURE() << "CreatePipe " << ::GetLastError();
  return {Handle(read), Handle(write)};
}

// Each write is one message here, an empty one too, and the reader is told of
// each: Wine drops an empty write to a byte pipe, but not an empty message.
Ends message_pipe() {
  static int counter = 0;
  const std::wstring name = L"\\\\.\\pipe\\kp-zero-read-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  Handle read(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr));
  if (!read) ADD_FAILURE() << "CreateNamedPipeW " << ::GetLastError();
  Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!write) ADD_FAILURE() << "CreateFileW " << ::GetLastError();
  return {std::move(read), std::move(write)};
}

// Everything read_some yields until it says the output has ended.
std::string read_to_end(const Handle& from, std::size_t chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto got = fw::os::read_some(from.get(), buffer);
    if (!got) {
      ADD_FAILURE() << got.error().message;
      return out;
    }
    if (*got == 0) return out;
    out.append(buffer.data(), *got);
  }
}

void write_raw(const Handle& to, const std::string& bytes) {
  DWORD written = 0;
  ASSERT_TRUE(
      ::WriteFile(to.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
      << ::GetLastError();
  ASSERT_EQ(written, bytes.size());
}

TEST(WindowsPipeRead, AnEmptyWriteIsNotTheEndOnlyTheWritersCloseIs) {
  const struct {
    const char* what;
    std::function<Ends()> make;
  } cases[] = {
      {"anonymous pipe, as the backend's output is", anonymous_pipe},
      {"message pipe, where Wine too hands the reader the empty write", message_pipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ends pipe = c.make();
    ASSERT_TRUE(pipe.read && pipe.write);
    write_raw(pipe.write, "");
    write_raw(pipe.write, "ready 1\n");
    write_raw(pipe.write, "");
    write_raw(pipe.write, "more");
    pipe.write.reset();
    EXPECT_EQ(read_to_end(pipe.read, 4096), "ready 1\nmore");
    // Ended for good: the writer has gone.
    char byte;
    auto after = fw::os::read_some(pipe.read.get(), std::span(&byte, 1));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(*after, 0u);
  }
}

// The backup reads files through the same call: there a read of nothing is
// the end of the file, and must not be waited past.
TEST(WindowsPipeRead, AFileEndsWhereItsBytesEnd) {
  const fs::path dir = wintest::make_temp_dir("kp-read");
  for (const std::string content : {"", "x", "abcdefg"}) {
    SCOPED_TRACE(content);
    const fs::path file = dir / "f.bin";
    {
      Handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      ASSERT_TRUE(out) << ::GetLastError();
      if (!content.empty()) write_raw(out, content);
    }
    Handle in(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr));
    ASSERT_TRUE(in) << ::GetLastError();
    EXPECT_EQ(read_to_end(in, 3), content);
  }
  fs::remove_all(dir);
}

}  // namespace

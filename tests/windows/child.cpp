// Started by the child-process tests. Prints one JSON line about itself:
// its arguments as the C runtime split them, whether it has a console,
// its standard error, and whether the handle named in KP_DECOY reached it.
// Then it reads its input to the end and, if KP_CHILD_RECORD names a file,
// writes there what it read.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/os/wide.hpp"

int wmain(int argc, wchar_t** argv) {
  nlohmann::json report;
  report["args"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) report["args"].push_back(fw::os::to_utf8(argv[i]));
  report["console"] = ::GetConsoleWindow() != nullptr;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  report["stderr_char_device"] = ::GetFileType(err) == FILE_TYPE_CHAR;
  DWORD written = 0;
  report["stderr_writable"] = ::WriteFile(err, "x", 1, &written, nullptr) && written == 1;
  if (const char* decoy = std::getenv("KP_DECOY")) {
    auto value = reinterpret_cast<HANDLE>(std::strtoull(decoy, nullptr, 16));
    DWORD flags = 0;
    report["decoy_inherited"] = ::GetHandleInformation(value, &flags) != 0;
  }
  std::string line = report.dump() + "\n";
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (std::getenv("KP_CHILD_QUIT")) return 0;

  std::string input;
  char buffer[4096];
  DWORD got = 0;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) input.append(buffer, got);
  if (const char* record = std::getenv("KP_CHILD_RECORD")) {
    if (FILE* f = std::fopen(record, "wb")) {
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}

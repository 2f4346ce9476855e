// Arguments that the Windows command-line rules make hard, and how they are
// written on the line after the program.
#pragma once

#include <string>
#include <vector>

struct QuotingCase {
  std::vector<std::string> args;
  const char* line;  // after the program
};

inline const std::vector<QuotingCase> quoting_cases = {
    {{"--data", "C:\\Users\\Ann\\AppData\\Roaming\\com.ketra.ketra-palvo"},
     R"(--data C:\Users\Ann\AppData\Roaming\com.ketra.ketra-palvo)"},
    {{"--data", "C:\\Users\\Ann Lee\\Palvo data"}, R"(--data "C:\Users\Ann Lee\Palvo data")"},
    {{"--data", "C:\\with space\\"}, R"(--data "C:\with space\\")"},
    {{"--data", "C:\\no-space\\"}, R"(--data C:\no-space\)"},
    {{"--data", "C:\\two\\\\ trailing\\\\"}, R"(--data "C:\two\\ trailing\\\\")"},
    {{"--data", ""}, R"(--data "")"},
    {{"say \"hi\""}, R"("say \"hi\"")"},
    {{"a\\\"b"}, R"("a\\\"b")"},
    {{"\\\\\""}, R"("\\\\\"")"},
    {{"tab\there"}, "\"tab\there\""},
    {{"line\nfeed"}, "\"line\nfeed\""},
    {{"C:\\Users\\J\xc3\xb6rg\\\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
     "\"C:\\Users\\J\xc3\xb6rg\\\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
    {{"back\\slash\\in\\the\\middle"}, R"(back\slash\in\the\middle)"},
};

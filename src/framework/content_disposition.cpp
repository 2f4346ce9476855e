#include "framework/content_disposition.hpp"

namespace fw {

bool is_attachment(std::string_view value) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  while (begin < value.size() && space(value[begin])) ++begin;
  std::size_t end = value.find(';', begin);
  if (end == std::string_view::npos) end = value.size();
  while (end > begin && space(value[end - 1])) --end;
  std::string_view type = value.substr(begin, end - begin);
  // A blank header asks for nothing; parameters without a type are no inline.
  if (type.empty()) return end < value.size();
  constexpr std::string_view shown = "inline";
  if (type.size() != shown.size()) return true;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != shown[i]) return true;
  }
  return false;
}

}  // namespace fw

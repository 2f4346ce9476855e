// Opens addresses outside the window, with the desktop's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw {

class Opener {
 public:
  virtual ~Opener() = default;
  // `with` names a program; absent means the system's default handler.
  virtual Result<void> open_url(std::string_view address,
                                std::optional<std::string> with = std::nullopt) = 0;
};

}  // namespace fw

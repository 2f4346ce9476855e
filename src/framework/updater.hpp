// The updater component: checks for a release, downloads and verifies it,
// installs it. Built from the "updater" plug-in settings of the configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace fw {

struct UpdateRecord {
  std::string version;
  std::string download_url;
  std::string signature;
  nlohmann::json request;  // headers, timeout and the like, for download and install
};

using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using DownloadFinished = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;
  // No value: no release is offered.
  virtual Result<std::optional<UpdateRecord>> check() = 0;
  // The whole package in memory, its signature verified against the public key.
  virtual Result<std::vector<std::uint8_t>> download(const UpdateRecord& record,
                                                     DownloadProgress on_chunk,
                                                     DownloadFinished on_finish) = 0;
  virtual Result<void> install(const UpdateRecord& record, std::vector<std::uint8_t> package) = 0;
};

}  // namespace fw

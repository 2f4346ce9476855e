// Assets compiled into the executable, stored Brotli-compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

struct AssetEntry {
  std::string_view key;                // "/index.html"
  std::span<const std::uint8_t> data;  // Brotli stream
};

// A perfect-hash table: hash key, one displacement pair per bucket, entries.
class Assets {
 public:
  Assets(std::uint64_t hash_key, std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements,
         std::vector<AssetEntry> entries)
      : hash_key_(hash_key),
        displacements_(std::move(displacements)),
        entries_(std::move(entries)) {}

  const AssetEntry* find(std::string_view key) const;
  // Decompressed bytes of the entry, or nothing when the key is unknown or the
  // stored bytes do not decode.
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<AssetEntry>& entries() const { return entries_; }
  // Content-security hashes: none in this application, kept for the shape.
  const std::vector<std::string>& csp_hashes() const { return csp_hashes_; }

  static std::uint64_t hash(std::uint64_t hash_key, std::string_view key);

 private:
  std::uint64_t hash_key_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string> csp_hashes_;
};

// Brotli decoding of a whole stream; nothing on a malformed one.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace fw

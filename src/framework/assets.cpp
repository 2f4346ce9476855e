/*
 * Looks up compiled assets in a perfect-hash table and decompresses the Brotli data of the entry
 * found.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

namespace fw {

std::uint64_t Assets::hash(std::uint64_t hash_key, std::string_view key) {
  // FNV-1a, seeded with the table's key.
  std::uint64_t h = 0xcbf29ce484222325ull ^ hash_key;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

const AssetEntry* Assets::find(std::string_view key) const {
  // Both sizes are used as divisors below, so an empty table answers nothing.
  if (entries_.empty() || displacements_.empty()) return nullptr;
  std::uint64_t h = hash(hash_key_, key);
  auto [d1, d2] = displacements_[h % displacements_.size()];
  // The bucket's pair places the key: the whole hash chooses the bucket, and its high 32 bits are
  // scaled by d1 and offset by d2.
  std::uint64_t index = (d2 + static_cast<std::uint64_t>(d1) * (h >> 32)) % entries_.size();
  const AssetEntry& entry = entries_[index];
  // Every key lands on some slot, so the stored key must be compared in order to turn away unknown
  // ones.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> Assets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream count as malformed too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace fw

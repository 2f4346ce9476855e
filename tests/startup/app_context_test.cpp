/*
 * Checks the generated start-up data: an embedded asset table holding one Brotli-compressed page,
 * the configuration and package values that shell::create_app_context fills in, and the built-in
 * window icon. Each test builds its own Assets from kp::config::embedded_assets(). The AppContext
 * tests pass that Assets to create_app_context and inspect the returned fw::Context. The page is
 * decoded with the Brotli library directly and compared with the source file under KP_SOURCE_DIR,
 * so an embedded copy that no longer matches the source fails the test.
 */
#include "main/app_context.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app_config_data.hpp"
#include "framework/authority.hpp"

namespace {

// Reads the whole file in binary mode so CRLF line endings survive the comparison; a missing file
// yields an empty string, which then fails the equality.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StartPage, StoredBytesDecodeToTheExactPage) {
  fw::Assets assets = kp::config::embedded_assets();
  ASSERT_EQ(assets.entries().size(), 1u);
  EXPECT_EQ(assets.entries()[0].key, "/index.html");
  const fw::AssetEntry* entry = assets.find("/index.html");
  ASSERT_NE(entry, nullptr);

  // An independent decoder, not the framework's own helper.
  std::string decoded(4096, '\0');
  // size is in and out: the decoder reads it as the buffer capacity of 4096 and writes back the
  // decoded length, and a page larger than the buffer makes the call return something other than
  // SUCCESS.
  std::size_t size = decoded.size();
  ASSERT_EQ(BrotliDecoderDecompress(entry->data.size(), entry->data.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(decoded.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  // Shrinks to the length actually written, so later comparisons do not see the unused zero bytes.
  decoded.resize(size);
  EXPECT_EQ(decoded.size(), 386u);
  EXPECT_EQ(decoded, read_file(KP_SOURCE_DIR "/ui/index.html"));
  EXPECT_NE(decoded.find("<p id=\"status\">Opening your Palvo\xE2\x80\xA6</p>\r\n"),
            std::string::npos);
  // Nine characters are the seven of the closing tag plus CR and LF.
  EXPECT_EQ(decoded.substr(decoded.size() - 9), "</html>\r\n");
  // get must give the same bytes through the framework's own decompression path.
  EXPECT_EQ(assets.get("/index.html"), decoded);
  EXPECT_TRUE(assets.csp_hashes().empty());
}

TEST(StartPage, OnlyTheOneKeyIsFound) {
  fw::Assets assets = kp::config::embedded_assets();
  // Root path, missing leading slash, other extension, other letter case, other name and the empty
  // key all miss, so lookup matches the key exactly.
  for (const char* key : {"/", "index.html", "/index.htm", "/INDEX.HTML", "/other.html", ""})
    EXPECT_EQ(assets.find(key), nullptr) << key;
}

TEST(AppContext, CarriesTheFixedValues) {
  fw::Context context = shell::create_app_context(kp::config::embedded_assets());
  const auto& identity = context.config.identity;
  EXPECT_EQ(identity.product_name, "Ketra Palvo");
  EXPECT_EQ(identity.version, "0.3.6");
  EXPECT_EQ(identity.identifier, "com.ketra.ketra-palvo");
  // Both fields test false, so the configuration gives no value for them.
  EXPECT_FALSE(identity.schema);
  EXPECT_FALSE(identity.main_binary_name);

  EXPECT_EQ(context.config.build.frontend_dist, "../ui");
  EXPECT_FALSE(context.config.build.dev_url);
  EXPECT_TRUE(context.config.build.additional_watch_folders.empty());

  EXPECT_TRUE(context.config.app.windows.empty());
  EXPECT_FALSE(context.config.app.security.csp);
  EXPECT_FALSE(context.config.app.security.dev_csp);
  EXPECT_TRUE(context.config.app.security.capabilities.empty());
  EXPECT_EQ(context.config.app.security.pattern, fw::PagePattern::Plain);
  EXPECT_FALSE(context.config.app.security.asset_protocol.enable);
  EXPECT_FALSE(context.config.app.global_page_api);

  EXPECT_EQ(
      context.config.bundle.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  // Every listed icon must exist below the config folder of KP_SOURCE_DIR; a missing one is named
  // in the failure message.
  for (const auto& icon : context.config.bundle.icons)
    EXPECT_TRUE(std::ifstream(std::string(KP_SOURCE_DIR "/config/") + icon).good()) << icon;

  ASSERT_EQ(context.config.plugins.size(), 1u);
  ASSERT_EQ(context.config.plugins.count("updater"), 1u);
  // dump gives compact text with no spaces, so this compares the exact serialised settings.
  EXPECT_EQ(context.config.plugins.at("updater").dump(), R"({"endpoints":[],"pubkey":""})");

  EXPECT_EQ(context.package.name, "Ketra Palvo");
  // Empty pre-release and build parts, as the plain version string has none.
  EXPECT_EQ(context.package.version, (fw::SemVer{0, 3, 6, "", ""}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");
  EXPECT_EQ(context.package.package_name, "ketra-palvo-desktop");

  ASSERT_NE(context.assets, nullptr);
  EXPECT_EQ(context.assets->entries().size(), 1u);
  ASSERT_NE(context.authority, nullptr);
  // The manifest count is fixed by the generated configuration and must change with it.
  EXPECT_EQ(context.authority->manifests().size(), 12u);
}

TEST(AppContext, WindowIconIsAConstantBlockWithTransparentCorners) {
  fw::Context context = shell::create_app_context(kp::config::embedded_assets());
  const fw::Icon& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each is 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Referred to, not copied.
  EXPECT_EQ(icon.rgba.data(), kp::config::default_window_icon_rgba.data());
  // Row-major RGBA: the fourth byte of pixel (x, y); for (31, 31) the offset is (31 * 32 + 31) * 4
  // + 3 = 4095, the last byte.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace

/*
 * Drives one update attempt through an UpdatePlatform. It checks for an update and refuses a
 * package address that is not https. Only when installation is asked for does it download, back up
 * the data folder, install and restart. Each failed step returns a Failure with its fixed
 * sentence, and no later step runs.
 */
#include "updates/signed_update_flow.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "updates/backup.hpp"
#include "updates/outcome_texts.hpp"
#include "url/url.hpp"

namespace updates {

namespace {

UpdateOutcome failure(const char* text) { return {UpdateOutcome::Kind::Failure, text}; }

// An address that does not parse counts as not https.
bool served_over_https(const std::string& address) {
  const auto parsed = url::parse(address);
  return parsed && parsed->scheme() == "https";
}

}  // namespace

// The lambdas capture the handle by copy, so the platform keeps its own handle.
UpdatePlatform update_platform(const fw::AppHandle& app) {
  return UpdatePlatform{
      .updater = app.updater(),
      .app_data_dir = [app] { return app.path().app_data_dir(); },
      .restart = [app] { app.restart(); },
  };
}

UpdateOutcome run_signed_update_flow(const UpdatePlatform& platform, bool install_now) {
  if (!platform.updater) return failure(check_failed_text);
  fw::Updater& updater = *platform.updater;

  auto checked = updater.check();
  if (!checked) return failure(check_failed_text);
  std::optional<fw::UpdateRecord> offered = std::move(checked.value());
  if (!offered) return {UpdateOutcome::Kind::Information, up_to_date_text};
  const fw::UpdateRecord& record = *offered;

  // Checked before the check-only answer, so a check also reports a package
  // that would be fetched insecurely.
  if (!served_over_https(record.download_url)) return failure(insecure_package_text);
  if (!install_now)
    return {UpdateOutcome::Kind::Information, update_available_message(record.version)};

  // The progress and completion callbacks do nothing.
  auto downloaded = updater.download(
      record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!downloaded) return failure(download_failed_text);
  std::vector<std::uint8_t> package = std::move(downloaded.value());

  auto data_dir = platform.app_data_dir();
  if (!data_dir) return failure(no_data_folder_text);
  // The backup comes before installation, so a failed install still leaves a copy of the data; a
  // failed backup stops before anything is installed.
  if (auto backup = backup_data(data_dir.value()); !backup) return failure(backup_failed_text);

  if (auto installed = updater.install(record, std::move(package)); !installed)
    return failure(install_failed_text);

  platform.restart();
  std::abort();  // a restart never comes back
}

}  // namespace updates

// What the shell writes into the window's page, and when: the page's own
// text otherwise comes from the start page or the backend.
#pragma once

namespace shell {

// The backend could not be started: on the start page's status line.
inline constexpr const char* start_failure_script =
    "document.getElementById('status').textContent='Palvo could not start. Reinstall this "
    "preview; your data stays on this computer.'";
// The backend has not announced itself in time: on the status line.
inline constexpr const char* slow_start_script =
    "document.getElementById('status').textContent='Palvo is taking longer to start. Close and "
    "reopen it if this continues.'";
// The backend's output has ended: the whole page.
inline constexpr const char* stopped_page_script =
    "document.body.innerHTML='<h1>Palvo stopped</h1><p>Close and reopen the app. Your saved "
    "settings remain on this computer.</p>'";

}  // namespace shell

// The start address handed to a harness: TARNWICK_BRIDGE_URL_FILE names a file that gets the
// main window's full start URL, token included.
#pragma once

namespace shell {
class App;
}

namespace app_lib::bridge_url {

// Writes the file when the variable is set; again whenever the main window gets a new token
// (it is made again after lightweight mode), so the file always opens the page. Main thread.
void write_bridge_url_file(shell::App& app);

}  // namespace app_lib::bridge_url

// A fresh app home for one test: a unique temporary directory that every path of the app
// home resolves into while the object lives, removed with everything in it afterwards.
// The app home is found the way the application finds it: $XDG_DATA_HOME names the
// directory while the object lives, for the child processes a test starts too. So does
// the runtime directory ($XDG_RUNTIME_DIR, "run" below the root), and with it the per-user
// socket directory, so tests that start cores do not share sockets, and so do the service's
// places (its socket, registry and lock directory, and the processes a core check scans).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tw_test {

class TempAppHome {
  public:
    TempAppHome();
    ~TempAppHome();
    TempAppHome(const TempAppHome&) = delete;
    TempAppHome& operator=(const TempAppHome&) = delete;

    // The app home itself (it exists).
    const std::filesystem::path& path() const { return home_; }
    // The temporary root holding the app home and the runtime directory; the per-user data
    // folder ($XDG_DATA_HOME) the app home lies in.
    const std::filesystem::path& root() const { return root_; }

    // Writes a file below the app home, creating its directories.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // Reads a file below the app home ("" when it is missing).
    std::string read(std::string_view relative) const;

  private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    ScopedEnv env_;
};

// Writes a whole file on any path (read_file is beside the scratch directory).
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tw_test

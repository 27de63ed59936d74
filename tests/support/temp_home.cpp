#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "core/manager/record.hpp"
#include "support/latest_manager.hpp"
#include "utils/dirs.hpp"

namespace tw_test {

namespace fs = std::filesystem;

TempAppHome::TempAppHome() {
    // Short on purpose: socket paths below it must fit in sun_path.
    std::string templ = (fs::temp_directory_path() / "twh-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    home_ = root_ / utils::dirs::kAppIdentifier;
    fs::create_directories(home_);
    env_.set("XDG_DATA_HOME", root_.string());
    // The per-user socket directory follows the runtime directory.
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
    // The machine-wide core lock, the service registry and socket, and the scan for
    // running cores stay inside this test: other tests run cores of the same names. The
    // application reads these places from its environment, and so do the programs a test
    // starts.
    fs::create_directories(root_ / "coord");
    env_.set("TARNWICK_COORDINATION_DIR", (root_ / "coord").string());
    env_.set("TARNWICK_SERVICE_REGISTRY", (root_ / "registry.json").string());
    env_.set("TARNWICK_SERVICE_SOCKET", (root_ / "svc.sock").string());
    env_.set("TARNWICK_PROCESS_SCOPE", std::to_string(::getpid()));
}

TempAppHome::~TempAppHome() {
    // A core update's follow-up may still be writing the settings into this home.
    (void)latest_manager().wait_follow_ups(std::chrono::seconds(10));
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

fs::path TempAppHome::write(std::string_view relative, std::string_view content) const {
    auto p = home_ / relative;
    fs::create_directories(p.parent_path());
    write_file(p, content);
    return p;
}

std::string TempAppHome::read(std::string_view relative) const {
    auto p = home_ / relative;
    if (!fs::exists(p)) return {};
    return read_file(p);
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace tw_test

#include "platform/modules.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace platform::modules {

namespace fs = std::filesystem;

base::Result<fs::path> program_folder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute() || !self.has_parent_path()) {
        return base::fail("the program's own folder is unknown");
    }
    return self.parent_path();
}

base::Result<const void*> load_from(const fs::path& folder, const std::string& file,
                                    const char* entry) {
    if (!folder.is_absolute())
        return base::failf("module folder is not absolute: {}", folder.string());
    const fs::path path = folder / file;
    // A loaded module is never unloaded, not even one refused for a missing entry: its code
    // may still be on a stack, its interpreter or toolkit state lives until the process
    // ends, and the libraries it pulled in may have started threads as they loaded.
    static std::mutex mutex;
    static std::map<std::string, const void*> loaded;
    std::lock_guard lock(mutex);
    const std::string key = path.string() + '\0' + entry;
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return base::failf("cannot load {}: {}", path.string(), why ? why : "unknown error");
    }
    using Entry = const void* (*)();
    auto* fn = reinterpret_cast<Entry>(::dlsym(handle, entry));
    if (fn == nullptr) {
        ::dlclose(handle);
        return base::failf("{} has no entry {}", path.string(), entry);
    }
    const void* table = fn();
    if (table == nullptr) return base::failf("{} gave no table", path.string());
    loaded.emplace(key, table);
    return table;
}

base::Result<const void*> load(const std::string& file, const char* entry) {
    auto folder = program_folder();
    if (!folder) return base::fail(folder.error().context("cannot load " + file));
    return load_from(*folder, file, entry);
}

}  // namespace platform::modules

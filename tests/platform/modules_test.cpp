#include "platform/modules.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/window_module.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace modules = platform::modules;
namespace window = shell::gtk::module;

TEST(LoadedModules, TheProgramFolderIsTheRunningExecutablesFolder) {
    auto folder = modules::program_folder();
    ASSERT_TRUE(folder) << folder.error().chained();
    EXPECT_EQ(*folder, fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(LoadedModules, AModuleLoadsOnceAndGivesItsTable) {
    auto first = modules::load(window::kModuleFile, window::kEntry);
    ASSERT_TRUE(first) << first.error().chained();
    const auto* api = static_cast<const window::Api*>(*first);
    EXPECT_EQ(api->abi, window::kAbi);
    EXPECT_EQ(api->size, sizeof(window::Api));
    EXPECT_NE(api->create_window, nullptr);
    EXPECT_NE(api->toggle_inspector, nullptr);

    auto again =
        modules::load_from(*modules::program_folder(), window::kModuleFile, window::kEntry);
    ASSERT_TRUE(again) << again.error().chained();
    EXPECT_EQ(*again, *first);
}

TEST(LoadedModules, RefusalsNameWhatWasMissing) {
    tw_test::ScratchDir scratch;
    std::ofstream(scratch.path() / "tarnwick-text.so") << "not a shared object\n";
    const fs::path here = *modules::program_folder();
    struct Case {
        const char* name;
        fs::path folder;
        std::string file;
        const char* entry;
        std::string expected;  // part of the error
    };
    const Case cases[] = {
        // A relative folder would be resolved against the working directory.
        {"relative folder", ".", window::kModuleFile, window::kEntry, "not absolute"},
        {"empty folder", "", window::kModuleFile, window::kEntry, "not absolute"},
        {"no such file", scratch.path(), "tarnwick-none.so", window::kEntry,
         (scratch.path() / "tarnwick-none.so").string()},
        {"not a shared object", scratch.path(), "tarnwick-text.so", window::kEntry,
         "cannot load " + (scratch.path() / "tarnwick-text.so").string()},
        {"no such entry", here, window::kModuleFile, "tarnwick_no_such_entry",
         "has no entry tarnwick_no_such_entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = modules::load_from(c.folder, c.file, c.entry);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().chained().find(c.expected), std::string::npos) << r.error().chained();
    }
    // Refused for its entry, the module still stays: the libraries it brought in may have
    // started threads, which would crash the process once unloaded under them.
    const std::string module = (here / window::kModuleFile).string();
    void* still = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << module;
    if (still != nullptr) ::dlclose(still);
}

}  // namespace

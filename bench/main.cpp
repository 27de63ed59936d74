// Runs the bench the program was started as (bench/<name> is a link to it), or the one named
// first on its command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// TW_BENCH(<name>) for each bench of the program, from bench/CMakeLists.txt.
#define TW_BENCH(n)                       \
    namespace n {                         \
    int run_bench(int argc, char** argv); \
    }
#include "bench_list.inc"
#undef TW_BENCH

namespace {

struct Bench {
    std::string_view name;
    int (*run)(int, char**);
};

constexpr Bench kBenches[] = {
#define TW_BENCH(n) {#n, &n::run_bench},
#include "bench_list.inc"
#undef TW_BENCH
};

const Bench* find(std::string_view name) {
    for (const auto& b : kBenches)
        if (b.name == name) return &b;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The variable carries the choice through a bench that starts itself again, which it
    // does by this program's own path.
    constexpr const char* kChosen = "TW_BENCH";
    std::string_view self = argc > 0 ? argv[0] : "";
    if (const auto slash = self.rfind('/'); slash != std::string_view::npos)
        self.remove_prefix(slash + 1);
    const Bench* bench = find(self);
    if (bench == nullptr && argc > 1 && (bench = find(argv[1])) != nullptr) {
        --argc;
        ++argv;
    }
    if (bench == nullptr && std::getenv(kChosen) != nullptr) bench = find(std::getenv(kChosen));
    if (bench == nullptr) {
        std::fprintf(stderr, "usage: %s <bench> [arguments]; the benches:\n",
                     argc > 0 ? argv[0] : "benches");
        for (const auto& b : kBenches)
            std::fprintf(stderr, "  %.*s\n", static_cast<int>(b.name.size()), b.name.data());
        return 2;
    }
    ::setenv(kChosen, std::string(bench->name).c_str(), 1);
    return bench->run(argc, argv);
}

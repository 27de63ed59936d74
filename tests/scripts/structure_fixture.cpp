// Namespace-scope variables of each kind the structure figures tell apart, and the statics
// they leave out (structure_figures_test).
#include <string>

namespace fixture {

int g_count = 0;
thread_local int t_depth = 0;
thread_local int t_seed = 7;
const std::string kLabel = std::string(3, 'x');

namespace {
int g_local = 1;
thread_local std::string t_name;
}  // namespace

int use(int v) {
    thread_local int calls = 0;
    static int total = 0;
    t_name += kLabel;
    total += v + ++g_local + ++calls;
    return total + t_depth + t_seed + static_cast<int>(t_name.size());
}

}  // namespace fixture

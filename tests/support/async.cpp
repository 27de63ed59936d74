#include "support/async.hpp"

namespace tw_test {

base::Runtime& test_runtime() {
    // Never destroyed: the global slot keeps pointing at it until the process ends.
    static base::Runtime* rt = [] {
        if (base::has_global_runtime()) return &base::runtime();
        auto* r = new base::Runtime(2);
        base::set_global_runtime(*r);
        return r;
    }();
    return *rt;
}

}  // namespace tw_test

// Helpers for the chain tests: YAML fixtures, ordered key lists and a runtime to await on.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "enhance/guarded.hpp"
#include "support/yaml_print.hpp"

namespace enhance::testing {

// A mapping from YAML text; the test fails on bad fixtures.
base::YamlMapping map(std::string_view yaml);
base::YamlValue value(std::string_view yaml);
// Top-level keys in order (non-string keys as "?").
std::vector<std::string> keys(const base::YamlMapping& m);
// The mapping written back as YAML text, to compare whole documents.
std::string text(const base::YamlMapping& m);
// The guarded fields of a configuration under a template without TUN keys.
GuardedFields snapshot_of(const base::YamlMapping& config);

// A fresh directory under the system temp dir, removed with the object.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& path() const { return root_; }
    // Writes text to a path relative to the home, creating directories.
    void write(const std::filesystem::path& rel, std::string_view text) const;

  private:
    std::filesystem::path root_;
};

// The process-wide runtime of the test executable (set as the global one).
base::Runtime& runtime();

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    // On a strand, as the application runs its tasks: the chain's parallel steps must not
    // complete on two workers at once (Boost.Asio 1.81's parallel group does not survive it).
    boost::asio::co_spawn(runtime().task_executor(), std::move(task),
                          [&p](std::exception_ptr ep, T v) {
                              if (ep)
                                  p.set_exception(ep);
                              else
                                  p.set_value(std::move(v));
                          });
    return f.get();
}

}  // namespace enhance::testing

#include <ostream>

#include "enhance/types.hpp"

namespace enhance {
inline void PrintTo(const LogLine& l, std::ostream* os) {
    *os << "(" << l.level << ", " << l.message << ")";
}
}  // namespace enhance

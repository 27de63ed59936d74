// The components the command bodies are handed: one small struct per area, built by the
// application and given to the dispatcher with every call. A body whose first parameter
// is `const Context&` of one of these areas gets it from here; the context is no part of
// the wire, so the table, the argument names and the registry stay as they are.
#pragma once

#include <tuple>
#include <type_traits>

namespace cmd::app {
struct Context;
}
namespace cmd::backup {
struct Context;
}
namespace cmd::core_upgrade {
struct Context;
}
namespace cmd::media_unlock_checker {
struct Context;
}
namespace cmd::network {
struct Context;
}
namespace cmd::notice {
struct Context;
}
namespace cmd::pelmar {
struct Context;
}
namespace cmd::profile {
struct Context;
}
namespace cmd::runtime {
struct Context;
}
namespace cmd::service {
struct Context;
}
namespace cmd::system {
struct Context;
}
namespace cmd::ruruv {
struct Context;
}
namespace cmd::save_profile {
struct Context;
}
namespace cmd::webdav {
struct Context;
}

namespace ipc {

namespace detail {
using ContextSlots =
    std::tuple<const cmd::network::Context*, const cmd::pelmar::Context*,
               const cmd::system::Context*, const cmd::profile::Context*,
               const cmd::ruruv::Context*, const cmd::save_profile::Context*,
               const cmd::core_upgrade::Context*, const cmd::notice::Context*,
               const cmd::service::Context*, const cmd::runtime::Context*,
               const cmd::backup::Context*, const cmd::media_unlock_checker::Context*,
               const cmd::webdav::Context*, const cmd::app::Context*>;

template <class C, class Slots>
struct HasSlot;
template <class C, class... S>
struct HasSlot<C, std::tuple<S...>> : std::bool_constant<(std::is_same_v<S, const C*> || ...)> {};
}  // namespace detail

// Whether T is one of the areas' contexts.
template <class T>
inline constexpr bool kIsContext = detail::HasSlot<T, detail::ContextSlots>::value;

class Contexts {
  public:
    Contexts() = default;
    template <class... C>
    explicit Contexts(const C&... contexts) noexcept {
        static_assert((kIsContext<C> && ...), "each an area's context");
        ((std::get<const C*>(slots_) = &contexts), ...);
    }

    // Nothing when the dispatcher was not given that area's context.
    template <class C>
    const C* find() const noexcept {
        return std::get<const C*>(slots_);
    }

    // Each area's context from `over` where it has one, else this one's.
    Contexts overlaid(const Contexts& over) const noexcept {
        Contexts out = *this;
        std::apply([&](auto&... slot) { ((slot = over.pick(slot)), ...); }, out.slots_);
        return out;
    }

  private:
    template <class P>
    P pick(P fallback) const noexcept {
        P own = std::get<P>(slots_);
        return own != nullptr ? own : fallback;
    }

    detail::ContextSlots slots_{};
};

}  // namespace ipc

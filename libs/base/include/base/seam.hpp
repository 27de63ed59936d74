// The one typed registration by which a component gets what it needs from its
// surroundings when it cannot be handed it at construction: the component declares an
// abstract interface of exactly those operations and a Seam of it; the application's
// composition root installs the implementation at start-up, a test installs its double.
//
// Reading takes no lock. Using a seam that nothing was installed in (and that has no
// built-in implementation) ends the process naming it: a forgotten connection shows at
// the first use, never as a silent no-op.
#pragma once

#include <atomic>
#include <type_traits>

namespace base {

namespace detail {
[[noreturn]] void seam_missing(const char* name);
}  // namespace detail

template <class Interface>
class Seam {
  public:
    // `name` appears in the failure when nothing is installed; `builtin`, when given, is
    // the real implementation used until something else is installed.
    constexpr explicit Seam(const char* name, Interface* builtin = nullptr) noexcept
        : name_(name), builtin_(builtin), current_(builtin) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // The implementation must outlive every use. Returns what was installed before;
    // nullptr goes back to the built-in implementation (or to none).
    Interface* install(Interface* impl) noexcept {
        return current_.exchange(impl != nullptr ? impl : builtin_, std::memory_order_acq_rel);
    }
    Interface* install(Interface& impl) noexcept { return install(&impl); }

    bool installed() const noexcept { return current_.load(std::memory_order_acquire) != nullptr; }

    Interface& get() const {
        Interface* impl = current_.load(std::memory_order_acquire);
        if (impl == nullptr) detail::seam_missing(name_);
        return *impl;
    }
    Interface* operator->() const { return &get(); }
    const char* name() const noexcept { return name_; }

  private:
    const char* name_;
    Interface* builtin_;
    std::atomic<Interface*> current_;
};

// Installs for a scope and puts back what was there (tests, and the composition root for
// the life of the application).
template <class Interface>
class ScopedInstall {
  public:
    ScopedInstall(Seam<Interface>& seam, std::type_identity_t<Interface>& impl) noexcept
        : seam_(seam), previous_(seam.install(impl)) {}
    ~ScopedInstall() { seam_.install(previous_); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

  private:
    Seam<Interface>& seam_;
    Interface* previous_;
};

}  // namespace base

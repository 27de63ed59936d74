// The one typed registration by which a component gets what it needs from its
// surroundings when it cannot be handed it at construction: the component declares an
// abstract interface of exactly those operations and a Seam of it; the application's
// composition root installs the implementation at start-up, a test installs its double.
//
// Reading takes no lock. Using a seam that nothing was installed in (and that has no
// built-in implementation) ends the process naming it: a forgotten connection shows at
// the first use, never as a silent no-op.
//
// A seam is defined only through TARNWICK_SEAM, which also places a pointer to it in the
// "tarnwick_seams" linker section: check_seams() walks every seam linked into the program,
// so the start-up check needs no list kept by hand, and depends on no initialisation order.
#pragma once

#include <atomic>
#include <type_traits>
#include <vector>

namespace base {

namespace detail {
[[noreturn]] void seam_missing(const char* name);

// Only TARNWICK_SEAM spells it: a seam built without it would escape the start-up check.
struct SeamRegistration {
    explicit constexpr SeamRegistration() = default;
};
}  // namespace detail

// What the start-up check reads of any seam, whatever its interface.
class SeamBase {
  public:
    SeamBase(const SeamBase&) = delete;
    SeamBase& operator=(const SeamBase&) = delete;

    bool installed() const noexcept { return current_.load(std::memory_order_acquire) != nullptr; }
    const char* name() const noexcept { return name_; }

  protected:
    constexpr SeamBase(const char* name, void* builtin) noexcept
        : name_(name), builtin_(builtin), current_(builtin) {}

    void* exchange(void* impl) noexcept {
        return current_.exchange(impl != nullptr ? impl : builtin_, std::memory_order_acq_rel);
    }
    void* current() const noexcept { return current_.load(std::memory_order_acquire); }

  private:
    const char* name_;
    void* builtin_;
    std::atomic<void*> current_;
};

template <class Interface>
class Seam : public SeamBase {
  public:
    // `name` appears in the failure when nothing is installed; `builtin`, when given, is
    // the real implementation used until something else is installed.
    constexpr Seam(detail::SeamRegistration, const char* name,
                   Interface* builtin = nullptr) noexcept
        : SeamBase(name, builtin) {}

    // The implementation must outlive every use. Returns what was installed before;
    // nullptr goes back to the built-in implementation (or to none).
    Interface* install(Interface* impl) noexcept { return static_cast<Interface*>(exchange(impl)); }
    Interface* install(Interface& impl) noexcept { return install(&impl); }

    Interface& get() const {
        auto* impl = static_cast<Interface*>(current());
        if (impl == nullptr) detail::seam_missing(name());
        return *impl;
    }
    Interface* operator->() const { return &get(); }
};

// Every seam linked into this program, each once, in link order.
std::vector<const SeamBase*> seams();
// The names of those seams that have nothing installed and no built-in implementation.
std::vector<const char*> missing_seams();
// Ends the process naming the first seam left without an implementation.
void check_seams();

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

// Defines a seam at namespace scope and registers it: TARNWICK_SEAM(Interface, name,
// "printed::name"[, &builtin]). In a header, a seam so defined is registered by every file
// that includes it; the walk counts it once.
#define TARNWICK_SEAM(Interface, var, ...)                                                        \
    constinit ::base::Seam<Interface> var{::base::detail::SeamRegistration{}, __VA_ARGS__};       \
    [[gnu::used,                                                                                  \
      gnu::section(                                                                               \
          "tarnwick_seams")]] constinit const ::base::SeamBase* const tarnwick_seam_entry_##var = \
        &var

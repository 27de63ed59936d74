// An enumeration of names the core sends, with a last kind `Other` that carries any
// name outside the list, so every text survives a read and a write unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dravlin::models {

// Traits: `enum class Kind { ..., Other }` and `names`, one per kind before Other.
template <class Traits>
class OpenEnum {
  public:
    using Kind = typename Traits::Kind;

    OpenEnum() = default;
    OpenEnum(Kind kind) : kind_(kind) {}  // NOLINT: a named kind converts implicitly

    // Never fails: exact, case-sensitive comparison; anything else is Other.
    static OpenEnum parse(std::string_view text) {
        OpenEnum e;
        for (std::size_t i = 0; i < Traits::names.size(); ++i) {
            if (Traits::names[i] == text) {
                e.kind_ = static_cast<Kind>(i);
                return e;
            }
        }
        e.kind_ = Kind::Other;
        e.other_ = std::string(text);
        return e;
    }
    static OpenEnum other(std::string text) {
        OpenEnum e;
        e.kind_ = Kind::Other;
        e.other_ = std::move(text);
        return e;
    }

    Kind kind() const { return kind_; }
    // The listed name, or the text Other carries.
    std::string_view name() const {
        return kind_ == Kind::Other ? std::string_view(other_)
                                    : Traits::names[static_cast<std::size_t>(kind_)];
    }

    friend bool operator==(const OpenEnum&, const OpenEnum&) = default;
    friend bool operator==(const OpenEnum& e, Kind k) { return e.kind_ == k; }

  private:
    Kind kind_ = Kind{};
    std::string other_;
};

}  // namespace dravlin::models

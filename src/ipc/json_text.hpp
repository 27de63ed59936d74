// JSON written straight to text, for answers too large to build as a tree first. The text
// is the same, byte for byte, as the tree's compact form that the bridge sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/heap.hpp"

namespace ipc {

// The bytes an answer written as text travels in (the tree's binary container), so that a
// large answer is written where the answer keeps it instead of being copied there.
using TextBytes = std::vector<std::uint8_t>;

inline void append_text(std::string& out, std::string_view s) {
    out.append(s);
}

// Writes into answer bytes as fast as a string appends. `reserve` takes the room without
// filling it; the bytes are then zeroed a step at a time just ahead of the writing, so the
// zeros are still in the cache when they are written over and room never used is never
// touched. They are cut to what was written when the sink goes away. The place and the end
// of the room are held here, not read from the bytes at each write: a copy through a pointer
// would make the compiler read them again.
class ByteSink {
  public:
    explicit ByteSink(TextBytes& out) : out_(out) { track(out.size()); }
    ~ByteSink() { out_.resize(size()); }
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void reserve(std::size_t n) {
        const std::size_t used = size();
        out_.reserve(n);
        platform::heap::prefer_huge_pages(out_.data(), out_.capacity());
        track(used);
    }
    std::size_t size() const { return static_cast<std::size_t>(at_ - begin_); }
    // `s` between quotes, unescaped: for texts that need no escape.
    void append_quoted(std::string_view s) {
        const std::size_t n = s.size() + 2;
        if (room() < n) make_room(n);
        std::uint8_t* p = at_;
        p[0] = '"';
        copy_short(p + 1, s);
        p[n - 1] = '"';
        at_ += n;
    }
    // A piece whose size is known where it is written: copied in without a call.
    template <std::size_t N>
    void append_literal(const char (&s)[N]) {
        static_assert(N > 1);
        if (room() < N - 1) make_room(N - 1);
        std::memcpy(at_, s, N - 1);
        at_ += N - 1;
    }
    void append(std::string_view s) {
        if (s.empty()) return;  // no copy from or to a null pointer
        if (s.size() > kStep && room() < s.size()) {
            // A large piece is copied into room not zeroed first.
            const auto* from = reinterpret_cast<const std::uint8_t*>(s.data());
            const std::size_t used = size();
            out_.resize(used);
            out_.insert(out_.end(), from, from + s.size());
            track(used + s.size());
            return;
        }
        if (room() < s.size()) make_room(s.size());
        copy_short(at_, s);
        at_ += s.size();
    }

  private:
    static constexpr std::size_t kStep = 16 * 1024;
    std::size_t room() const { return static_cast<std::size_t>(end_ - at_); }
    // Past the reserved room the bytes grow as a vector does, by doubling.
    void make_room(std::size_t n) {
        const std::size_t used = size();
        out_.resize(std::max(out_.size() + kStep, used + n));
        track(used);
    }
    void track(std::size_t used) {
        begin_ = out_.data();
        at_ = begin_ + used;
        end_ = begin_ + out_.size();
    }
    // Most texts are names and ids of a few bytes: two copies of a fixed size that overlap
    // cost less than a call.
    static void copy_short(std::uint8_t* to, std::string_view s) {
        const std::size_t n = s.size();
        const char* from = s.data();
        if (n >= 8 && n <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n != 0) {
            std::memcpy(to, from, n);
        }
    }

    TextBytes& out_;
    std::uint8_t* begin_ = nullptr;
    std::uint8_t* at_ = nullptr;
    std::uint8_t* end_ = nullptr;
};

inline void append_text(ByteSink& out, std::string_view s) {
    out.append(s);
}

namespace detail {

// True when every byte is printable ASCII other than the quote and the backslash, judged
// eight bytes at a time: such a text, nearly every name and id, goes out as it is.
inline bool plain_ascii(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // A byte below 0x20 borrows into its high bit, a quote or backslash becomes zero and
    // borrows too, and a byte from 0x80 up has it set; a borrow from a lower byte only
    // follows a byte already caught there.
    const auto flagged = [](std::uint64_t w) {
        return ((w - kOnes * 0x20) | ((w ^ (kOnes * '"')) - kOnes) |
                ((w ^ (kOnes * '\\')) - kOnes) | w) &
               kHigh;
    };
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t w;
    if (n >= 8) {
        // The last word ends at the text's end and may judge a few bytes twice.
        const char* last = p + n - 8;
        for (; p < last; p += 8) {
            std::memcpy(&w, p, 8);
            if (flagged(w)) return false;
        }
        std::memcpy(&w, last, 8);
        return !flagged(w);
    }
    if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        return !flagged(std::uint64_t{head} | std::uint64_t{tail} << 32);
    }
    w = kOnes * ' ';  // spaces pass
    if (n) std::memcpy(&w, p, n);
    return !flagged(w);
}

// The rest: escapes, text outside ASCII, invalid UTF-8.
void append_json_string_escaped(std::string& out, std::string_view s);
void append_json_string_escaped(ByteSink& out, std::string_view s);

}  // namespace detail

// Appends `s` as a JSON string, escaped as the tree's compact form escapes it (text outside
// ASCII kept as it is; invalid UTF-8 replaced).
inline void append_json_string(std::string& out, std::string_view s) {
    if (!detail::plain_ascii(s)) return detail::append_json_string_escaped(out, s);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
}
inline void append_json_string(ByteSink& out, std::string_view s) {
    if (!detail::plain_ascii(s)) return detail::append_json_string_escaped(out, s);
    out.append_quoted(s);
}

}  // namespace ipc

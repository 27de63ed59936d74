#include "enhance/items.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/runtime.hpp"
#include "enhance/script.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlValue;
namespace fs = std::filesystem;

DefaultBundle default_chain_items() {
    const auto merge = [](std::string uid) { return ChainItem{std::move(uid), MergeContent{}}; };
    const auto script = [](std::string uid) {
        return ChainItem{std::move(uid), ScriptContent{std::string(script::kDefaultScriptTemplate)}};
    };
    return DefaultBundle{
        {},
        {},
        ChainItems{merge(""), script(""), ChainItem{"", RulesContent{}}, ChainItem{"", ProxiesContent{}},
                   ChainItem{"", GroupsContent{}}, merge("Merge"), script("Script")},
    };
}

namespace {

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t j = 1; j < n; ++j) {
            const auto b = static_cast<unsigned char>(s[i + j]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

base::Result<YamlMapping> read_mapping_blocking(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return base::failf("file not found \"{}\"", path.string());
    auto text = read_text(path);
    if (!text) return base::failf("failed to read the file \"{}\"", path.string());
    auto doc = base::yaml::parse(*text);
    if (!doc) return std::unexpected(doc.error());
    if (doc->is_null()) return YamlMapping{};
    if (!doc->is_mapping()) return base::fail("the document is not a mapping");
    return std::move(*doc->as_mapping_mut());
}

std::optional<std::vector<YamlValue>> seq_list(const YamlValue& v) {
    if (v.is_null() && v.style() == base::ScalarStyle::Plain && v.source_text().empty()) {
        return std::vector<YamlValue>{};
    }
    if (const auto* s = v.as_sequence()) return *s;
    return std::nullopt;
}

std::optional<std::string> scalar_text(const YamlValue& value) {
    const YamlValue& v = value.untagged();
    if (!v.is_scalar()) return std::nullopt;
    if (auto s = v.as_str()) return std::string(*s);
    if (!v.source_text().empty()) return std::string(v.source_text());
    if (auto b = v.as_bool()) return std::string(*b ? "true" : "false");
    if (v.is_u64()) return std::to_string(*v.as_u64());
    if (v.is_i64()) return std::to_string(*v.as_i64());
    if (v.is_f64()) return fmt::format("{}", *v.as_f64());
    return std::string();
}

std::optional<ChainItem> read_item_blocking(const ProfileItem& item, const fs::path& home) {
    const fs::path path = home / "profiles" / *item.file;
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) return std::nullopt;
    std::string uid = item.uid.value_or("");
    const std::string& type = *item.type;
    if (type == "merge") {
        auto m = read_mapping_blocking(path);
        if (!m) return std::nullopt;
        return ChainItem{std::move(uid), MergeContent{std::move(*m)}};
    }
    if (type == "script") {
        auto text = read_text(path);
        if (!text || !valid_utf8(*text)) return std::nullopt;
        return ChainItem{std::move(uid), ScriptContent{std::move(*text)}};
    }
    if (type == "rules" || type == "proxies" || type == "groups") {
        auto text = read_text(path);
        if (!text) return std::nullopt;
        auto seq = deserialize_seq_map(*text);
        if (!seq) return std::nullopt;
        if (type == "rules") return ChainItem{std::move(uid), RulesContent{std::move(*seq)}};
        if (type == "proxies") return ChainItem{std::move(uid), ProxiesContent{std::move(*seq)}};
        return ChainItem{std::move(uid), GroupsContent{std::move(*seq)}};
    }
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<base::Result<YamlMapping>> read_mapping(fs::path path) {
    // A named job: g++ 12 miscompiles a lambda temporary passed inside a co_await.
    auto job = [path = std::move(path)] { return read_mapping_blocking(path); };
    co_return co_await base::spawn_blocking(std::move(job));
}

base::Result<SeqMap> deserialize_seq_map(std::string_view text) {
    base::yaml::ParseOptions options;
    // Keys other than the three are skipped whatever they repeat; the three are checked here.
    options.allow_duplicate_keys = true;
    auto doc = base::yaml::parse(text, options);
    if (!doc) return std::unexpected(doc.error());
    const YamlMapping* m = doc->as_mapping();
    if (!m) return base::fail("invalid type: expected a mapping");
    std::optional<std::vector<YamlValue>> prepend, append;
    std::optional<std::vector<std::string>> del;
    for (const auto& [key, value] : *m) {
        const auto name = key.as_str();
        if (!name) continue;
        if (*name == "prepend" || *name == "append") {
            auto& slot = *name == "prepend" ? prepend : append;
            if (slot) return base::failf("duplicate field `{}`", *name);
            slot = seq_list(value);
            if (!slot) return base::failf("invalid type for `{}`: expected a sequence", *name);
        } else if (*name == "delete") {
            if (del) return base::fail("duplicate field `delete`");
            auto list = seq_list(value);
            if (!list) return base::fail("invalid type for `delete`: expected a sequence");
            del.emplace();
            for (const auto& e : *list) {
                auto t = scalar_text(e);
                if (!t) return base::fail("invalid type in `delete`: expected a string");
                del->push_back(std::move(*t));
            }
        }
    }
    if (!prepend) return base::fail("missing field `prepend`");
    if (!append) return base::fail("missing field `append`");
    if (!del) return base::fail("missing field `delete`");
    return SeqMap{std::move(*prepend), std::move(*append), std::move(*del)};
}

namespace chain {

boost::asio::awaitable<std::optional<ChainItem>> read_chain_item(ProfileItem item,
                                                                 std::optional<fs::path> app_home) {
    if (!item.type || !item.file || !app_home) co_return std::nullopt;
    // Named, as in read_mapping.
    auto job = [item = std::move(item), home = std::move(*app_home)] { return read_item_blocking(item, home); };
    co_return co_await base::spawn_blocking(std::move(job));
}

}  // namespace chain

}  // namespace enhance

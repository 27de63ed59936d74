#include "enhance/items.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "enhance/script.hpp"
#include "utils/help.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlValue;
namespace fs = std::filesystem;

DefaultBundle default_chain_items() {
    const auto merge = [](std::string uid) { return ChainItem{std::move(uid), MergeContent{}}; };
    const auto script = [](std::string uid) {
        return ChainItem{std::move(uid),
                         ScriptContent{std::string(script::kDefaultScriptTemplate)}};
    };
    return DefaultBundle{
        {},
        {},
        ChainItems{merge(""), script(""), ChainItem{"", RulesContent{}},
                   ChainItem{"", ProxiesContent{}}, ChainItem{"", GroupsContent{}}, merge("Merge"),
                   script("Script")},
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

// Script and edit items: read as text on the blocking pool.
std::optional<ChainItem> read_text_item(std::string uid, const std::string& type,
                                        const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    if (type == "script") {
        if (!base::utf8::is_valid(*text)) return std::nullopt;
        return ChainItem{std::move(uid), ScriptContent{std::move(*text)}};
    }
    auto seq = deserialize_seq_map(*text);
    if (!seq) return std::nullopt;
    if (type == "rules") return ChainItem{std::move(uid), RulesContent{std::move(*seq)}};
    if (type == "proxies") return ChainItem{std::move(uid), ProxiesContent{std::move(*seq)}};
    return ChainItem{std::move(uid), GroupsContent{std::move(*seq)}};
}

}  // namespace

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

boost::asio::awaitable<std::optional<ChainItem>> read_chain_item(config::prfitem::PrfItem item,
                                                                 std::optional<fs::path> app_home) {
    if (!item.type || !item.file || !app_home) co_return std::nullopt;
    const fs::path path = *app_home / "profiles" / *item.file;
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) co_return std::nullopt;
    std::string uid = item.uid.value_or("");
    const std::string type = *item.type;
    if (type == "merge") {
        auto read = utils::help::read_mapping(path);
        auto m = co_await std::move(read);
        if (!m) co_return std::nullopt;
        co_return ChainItem{std::move(uid), MergeContent{std::move(*m)}};
    }
    if (type != "script" && type != "rules" && type != "proxies" && type != "groups")
        co_return std::nullopt;
    // Named, not written inside the co_await: g++ 12 destroys the captures of a lambda
    // temporary in a co_await operand twice.
    auto job = [uid = std::move(uid), type, path] { return read_text_item(uid, type, path); };
    co_return co_await base::spawn_blocking(std::move(job));
}

}  // namespace chain

}  // namespace enhance

// The registry against the reviewed expectation (tests/ipc/expected/registry.json), written
// by hand from the tables of commands and types: the golden only records what the code
// produces, this says what it must produce.

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "ipc/handler.hpp"
#include "source_path.hpp"
#include "support/async.hpp"

namespace {

using Json = base::JsonValue;

// Type descriptions in the words the expectation uses ("result of unit or `CommandFailure`").
class Words {
  public:
    explicit Words(const ipc::TypeCollection& c) : c_(c) {}

    std::string of(const Json& t) const {
        if (auto p = t.find("primitive"); p != t.end()) return primitive(p->get<std::string>());
        if (auto n = t.find("nullable"); n != t.end()) return "optional " + of(*n);
        if (auto u = t.find("tuple"); u != t.end()) {
            if (u->empty()) return "unit";
            std::string out = "tuple of ";
            for (std::size_t i = 0; i < u->size(); ++i) out += (i ? ", " : "") + of((*u)[i]);
            return out;
        }
        if (auto r = t.find("ref"); r != t.end()) {
            const std::string id = r->get<std::string>();
            const Json g = t.value("generics", Json::object());
            if (id == "tarnwick_ipc::builtin::String") return "string";
            if (id == "tarnwick_ipc::builtin::Result")
                return "result of " + of(g.at("T")) + " or " + of(g.at("E"));
            if (id == "tarnwick_ipc::builtin::Vec") return "list of " + of(g.at("T"));
            if (id == "tarnwick_ipc::builtin::BTreeMap")
                return "ordered map from " + of(g.at("K")) + " to " + of(g.at("V"));
            if (id == "tarnwick_ipc::builtin::HashMap")
                return "map from " + of(g.at("K")) + " to " + of(g.at("V"));
            if (id == "shell::Channel") return "streaming channel of " + of(g.at("TMessage"));
            auto found = c_.types().find(id);
            return "`" + (found == c_.types().end() ? id : found->second.name) + "`";
        }
        return t.dump();
    }

  private:
    static std::string primitive(const std::string& p) {
        if (p == "bool") return "boolean";
        if (p == "text") return "string";
        if (p.starts_with("float")) return p.substr(5) + "-bit floating-point number";
        if (p == "uintptr") return "machine-word unsigned integer";
        if (p == "intptr") return "machine-word signed integer";
        if (p.starts_with("uint")) return p.substr(4) + "-bit unsigned integer";
        if (p.starts_with("int")) return p.substr(3) + "-bit signed integer";
        return p;
    }
    const ipc::TypeCollection& c_;
};

Json attributes_json(const ipc::Attributes& a) {
    Json out = Json::object();
    for (const auto& [k, v] : a)
        out[k] = std::holds_alternative<bool>(v) ? Json(std::get<bool>(v))
                                                 : Json(std::get<std::string>(v));
    return out;
}

// Attribute maps compare as sets; nlohmann's ordered object compares in order.
Json sorted(const Json& a) {
    std::map<std::string, Json> m;
    for (const auto& [k, v] : a.items()) m[k] = v;
    Json out = Json::object();
    for (auto& [k, v] : m) out[k] = v;
    return out;
}

class Expectation : public ::testing::Test {
  protected:
    void SetUp() override {
        auto text = ipc_test::read_file(ipc_test::source_root() / "tests" / "ipc" / "expected" /
                                        "registry.json");
        ASSERT_TRUE(text) << "tests/ipc/expected/registry.json";
        expected_ = Json::parse(*text);
        auto r = ipc::build_command_registry(tw_test::test_runtime().executor());
        ASSERT_TRUE(r) << r.error().message();
        registry_.emplace(std::move(*r));
    }
    Json expected_;
    std::optional<ipc::CommandRegistry> registry_;
};

TEST_F(Expectation, EveryCommandHasItsReviewedSignatureInItsPlace) {
    const Words words(registry_->collection);
    const auto& want = expected_.at("commands");
    const auto& got = registry_->signatures;
    std::vector<std::string> want_names, got_names;
    for (const auto& c : want) want_names.push_back(c.at("name"));
    for (const auto& s : got) got_names.push_back(s.name);
    ASSERT_EQ(got_names, want_names);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& w = want[i];
        const auto& s = got[i];
        SCOPED_TRACE(s.name);
        Json args = Json::array();
        for (const auto& [name, ty] : s.arguments)
            args.push_back(Json::array({name, words.of(ipc::to_json(ty))}));
        EXPECT_EQ(args, w.at("arguments"));
        EXPECT_EQ(s.result ? Json(words.of(ipc::to_json(*s.result))) : Json(nullptr),
                  w.at("result"));
        EXPECT_EQ(s.asynchronous, w.at("async").get<bool>());
        EXPECT_EQ(s.docs, w.at("docs").get<std::string>());
    }
}

void expect_fields(const Words& words, const ipc::Fields& got, const Json& want) {
    std::vector<std::string> want_names, got_names;
    for (const auto& f : want) want_names.push_back(f.at("name"));
    for (const auto& [name, _] : got.items) got_names.push_back(name);
    ASSERT_EQ(got_names, want_names);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& [name, fd] = got.items[i];
        const auto& f = want[i];
        SCOPED_TRACE("field " + (name.empty() ? std::to_string(i) : name));
        EXPECT_EQ(fd.ty ? Json(words.of(ipc::to_json(**fd.ty))) : Json(nullptr), f.at("type"));
        EXPECT_EQ(sorted(attributes_json(fd.attributes)), sorted(f.at("attributes")));
        EXPECT_EQ(fd.docs, f.at("docs").get<std::string>());
        EXPECT_EQ(fd.optional, f.value("optional", false));
    }
}

std::string form_name(ipc::Fields::Form f) {
    switch (f) {
        case ipc::Fields::Form::Unit:
            return "unit";
        case ipc::Fields::Form::Unnamed:
            return "unnamed";
        case ipc::Fields::Form::Named:
            return "named";
    }
    return "?";
}

TEST_F(Expectation, EveryReviewedTypeHasItsFieldsAttributesAndDocs) {
    const Words words(registry_->collection);
    const auto& types = registry_->collection.types();
    for (const auto& [id, w] : expected_.at("types").items()) {
        SCOPED_TRACE(id);
        auto it = types.find(id);
        ASSERT_NE(it, types.end()) << "not registered";
        const auto& t = it->second;
        EXPECT_EQ(t.name, w.at("name").get<std::string>());
        EXPECT_EQ(t.module_path, w.at("module_path").get<std::string>());
        EXPECT_EQ(t.docs, w.at("docs").get<std::string>());
        ASSERT_TRUE(t.body);
        if (w.contains("fields")) {
            const auto* s = std::get_if<ipc::StructDesc>(&t.body->kind);
            ASSERT_NE(s, nullptr) << "not a struct";
            EXPECT_EQ(sorted(attributes_json(s->attributes)), sorted(w.at("container")));
            expect_fields(words, s->fields, w.at("fields"));
            continue;
        }
        const auto* e = std::get_if<ipc::EnumDesc>(&t.body->kind);
        ASSERT_NE(e, nullptr) << "not an enum";
        EXPECT_EQ(sorted(attributes_json(e->attributes)), sorted(w.at("container")));
        const auto& variants = w.at("variants");
        ASSERT_EQ(e->variants.size(), variants.size());
        for (std::size_t i = 0; i < variants.size(); ++i) {
            const auto& [name, v] = e->variants[i];
            const auto& wv = variants[i];
            SCOPED_TRACE("variant " + name);
            EXPECT_EQ(name, wv.at("name").get<std::string>());
            EXPECT_EQ(form_name(v.fields.form), wv.at("form").get<std::string>());
            EXPECT_EQ(sorted(attributes_json(v.attributes)), sorted(wv.at("attributes")));
            EXPECT_EQ(v.docs, wv.at("docs").get<std::string>());
            EXPECT_EQ(v.skip, wv.value("skip", false));
            expect_fields(words, v.fields, wv.at("fields"));
        }
    }
}

// The registry holds exactly the reviewed named types besides the built-in containers and the
// shell's channel, and only the reviewed ones carry documentation.
TEST_F(Expectation, TheNamedTypesAndTheirDocumentationAreTheReviewedOnes) {
    std::set<std::string> want;
    for (const auto& id : expected_.at("registered")) want.insert(id.get<std::string>());
    std::set<std::string> got;
    for (const auto& [id, t] : registry_->collection.types())
        if (t.module_path != "tarnwick_ipc::builtin" && id != "shell::Channel") got.insert(id);
    EXPECT_EQ(got, want);
    const auto& documented = expected_.at("documented");
    for (const auto& [id, t] : registry_->collection.types()) {
        SCOPED_TRACE(id);
        auto it = documented.find(t.name);
        EXPECT_EQ(t.docs, it == documented.end() ? std::string() : it->get<std::string>());
    }
}

// A command's result is the generic result entry bound to its (T, E) pair: 32 distinct pairs,
// each an enumeration of "Ok" holding T and "Err" holding E, untagged by any attribute.
TEST_F(Expectation, ResultsAreThirtyTwoPairsOfTheOneOkOrErrEntry) {
    const Words words(registry_->collection);
    std::set<std::string> pairs;
    std::set<std::string> core_api_pairs;
    for (const auto& s : registry_->signatures) {
        if (!s.result) continue;
        const std::string w = words.of(ipc::to_json(*s.result));
        if (!w.starts_with("result of ")) continue;
        if (s.name.starts_with("plugin:mihomo|")) {
            // The plugin rejects every call with a text.
            EXPECT_TRUE(w.ends_with(" or string")) << s.name << ": " << w;
            core_api_pairs.insert(w);
        } else {
            pairs.insert(w);
        }
    }
    EXPECT_EQ(pairs.size(), 32u);
    // Nothing, a text, and the twelve records and the delay map the plugin answers with.
    EXPECT_EQ(core_api_pairs.size(), 14u);
    const auto& result = registry_->collection.types().at("tarnwick_ipc::builtin::Result");
    EXPECT_EQ(result.generics, (std::vector<std::string>{"T", "E"}));
    ASSERT_TRUE(result.body);
    const auto* e = std::get_if<ipc::EnumDesc>(&result.body->kind);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->attributes.empty());
    ASSERT_EQ(e->variants.size(), 2u);
    const std::pair<std::string, std::string> arms[] = {{"Ok", "T"}, {"Err", "E"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& [name, v] = e->variants[i];
        EXPECT_EQ(name, arms[i].first);
        EXPECT_TRUE(v.attributes.empty() && v.docs.empty() && !v.skip);
        ASSERT_EQ(v.fields.form, ipc::Fields::Form::Unnamed);
        ASSERT_EQ(v.fields.items.size(), 1u);
        const auto& f = v.fields.items[0].second;
        ASSERT_TRUE(f.ty);
        EXPECT_EQ(ipc::to_json(**f.ty), (Json{{"generic", arms[i].second}}));
        EXPECT_TRUE(f.attributes.empty() && f.docs.empty() && !f.optional);
    }
}

}  // namespace

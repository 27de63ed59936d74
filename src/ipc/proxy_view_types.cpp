#include "ipc/proxy_view_types.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "ipc/json_text.hpp"

namespace ipc {

using namespace ::core::proxy_view;

namespace {

constexpr std::string_view kProxyViewModule = "app_lib::core::proxy_view";

// ---- wire form ----

const char* order_source_text(ProxyViewOrderSource s) {
    return s == ProxyViewOrderSource::Runtime ? "runtime" : "fallback";
}
const char* provider_state_text(ProxyViewProviderState s) {
    return s == ProxyViewProviderState::Ready ? "ready" : "unavailable";
}
const char* reason_text(ProxyMemberUnresolvedReason r) {
    switch (r) {
        case ProxyMemberUnresolvedReason::Missing:
            return "missing";
        case ProxyMemberUnresolvedReason::Ambiguous:
            return "ambiguous";
        case ProxyMemberUnresolvedReason::ProviderUnavailable:
            break;
    }
    return "provider-unavailable";
}
const char* vehicle_text(ProxyProviderVehicleType v) {
    switch (v) {
        case ProxyProviderVehicleType::Http:
            return "HTTP";
        case ProxyProviderVehicleType::File:
            return "File";
        case ProxyProviderVehicleType::Inline:
            break;
    }
    return "Inline";
}

template <class T>
void put_optional(JsonValue& o, const char* key, const std::optional<T>& v) {
    if (v) o[key] = *v;
}

JsonValue history_json(const DelaySamples& history) {
    JsonValue a = JsonValue::array();
    for (const auto h : history)
        a.push_back(JsonValue{{"time", std::string(h.time)}, {"delay", h.delay}});
    return a;
}

void put_capabilities(JsonValue& o, const ProxyCapabilities& c) {
    o["udp"] = c.udp;
    o["xudp"] = c.xudp;
    o["tfo"] = c.tfo;
    o["mptcp"] = c.mptcp;
    o["smux"] = c.smux;
}

JsonValue member_json(const ProxyMemberRef& m) {
    return std::visit(
        [](const auto& v) -> JsonValue {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ProxyMemberRef::Group>) {
                return JsonValue{{"kind", "group"}, {"name", v.name}};
            } else if constexpr (std::is_same_v<V, ProxyMemberRef::Node>) {
                return JsonValue{{"kind", "node"}, {"name", v.name}, {"recordId", v.record_id}};
            } else {
                return JsonValue{
                    {"kind", "unresolved"}, {"name", v.name}, {"reason", reason_text(v.reason)}};
            }
        },
        m.value);
}

JsonValue group_json(const ProxyGroupView& g) {
    JsonValue o = JsonValue::object();
    o["name"] = g.name;
    o["type"] = g.proxy_type;
    put_optional(o, "now", g.now);
    put_optional(o, "fixed", g.fixed);
    put_optional(o, "hidden", g.hidden);
    put_optional(o, "icon", g.icon);
    put_optional(o, "testUrl", g.test_url);
    o["history"] = history_json(g.history);
    put_capabilities(o, g.capabilities);
    JsonValue members = JsonValue::array();
    for (const auto& m : g.members) members.push_back(member_json(m));
    o["members"] = std::move(members);
    return o;
}

JsonValue node_json(const ProxyNodeView& n) {
    JsonValue o = JsonValue::object();
    o["recordId"] = n.record_id;
    o["name"] = n.name;
    o["type"] = n.proxy_type;
    o["history"] = history_json(n.history);
    put_optional(o, "id", n.id);
    put_optional(o, "hidden", n.hidden);
    put_optional(o, "icon", n.icon);
    put_optional(o, "testUrl", n.test_url);
    put_capabilities(o, n.capabilities);
    if (const auto* core = std::get_if<ProxyNodeSource::Core>(&n.source.value)) {
        o["source"] = JsonValue{{"kind", "core"}, {"proxyName", core->proxy_name}};
    } else {
        const auto& p = std::get<ProxyNodeSource::Provider>(n.source.value);
        o["source"] = JsonValue{
            {"kind", "provider"}, {"providerName", p.provider_name}, {"proxyName", p.proxy_name}};
    }
    return o;
}

JsonValue provider_json(const ProxyProviderView& p) {
    JsonValue o = JsonValue::object();
    o["name"] = p.name;
    o["vehicleType"] = vehicle_text(p.vehicle_type);
    put_optional(o, "updatedAt", p.updated_at);
    if (const auto& s = p.subscription_info) {
        o["subscriptionInfo"] = JsonValue{{"upload", s->upload},
                                          {"download", s->download},
                                          {"total", s->total},
                                          {"expire", s->expire}};
    }
    o["proxyRecordIds"] = p.proxy_record_ids;
    return o;
}

// ---- the same wire form, written straight to text ----

// The keys and punctuation are fixed, so they go out whole; only texts are escaped. `out`
// has room reserved for the whole answer.
class ViewText {
  public:
    explicit ViewText(ByteSink& out) : out_(out) {}

    void put(std::string_view bytes) { append_text(out_, bytes); }
    // Most of the text is keys and punctuation known here: their copies need no call.
    template <std::size_t N>
    void put(const char (&bytes)[N]) {
        out_.append_literal(bytes);
    }
    void text(std::string_view s) { append_json_string(out_, s); }
    // A record id is made of a letter, colons and digits: nothing in it is ever escaped.
    void id(std::string_view s) { out_.append_quoted(s); }
    void boolean(bool b) {
        if (b) {
            put("true");
        } else {
            put("false");
        }
    }
    template <class N>
    void number(N n) {
        char buf[24];
        put(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, n).ptr));
    }
    template <std::size_t N>
    void optional(const char (&key)[N], const std::optional<std::string>& v) {
        if (!v) return;
        put(key);
        text(*v);
    }
    template <std::size_t N>
    void optional(const char (&key)[N], const std::optional<bool>& v) {
        if (!v) return;
        put(key);
        boolean(*v);
    }

    void history(const DelaySamples& history) {
        put(R"(,"history":[)");
        bool first = true;
        for (const auto h : history) {
            if (first) {
                put(R"({"time":)");
            } else {
                put(R"(,{"time":)");
            }
            first = false;
            text(h.time);
            put(R"(,"delay":)");
            number(h.delay);
            put("}");
        }
        put("]");
    }

    // Every record carries the five flags: their 32 forms are written once, and each record
    // takes its own in one write.
    void capabilities(const ProxyCapabilities& c) {
        static const std::array<std::string, 32> forms = [] {
            std::array<std::string, 32> a;
            for (unsigned k = 0; k < a.size(); ++k) {
                const auto flag = [k](unsigned bit) { return (k >> bit) & 1 ? "true" : "false"; };
                a[k] = fmt::format(R"(,"udp":{},"xudp":{},"tfo":{},"mptcp":{},"smux":{})", flag(0),
                                   flag(1), flag(2), flag(3), flag(4));
            }
            return a;
        }();
        put(forms[unsigned{c.udp} | unsigned{c.xudp} << 1 | unsigned{c.tfo} << 2 |
                  unsigned{c.mptcp} << 3 | unsigned{c.smux} << 4]);
    }

    void member(const ProxyMemberRef& m) {
        std::visit(
            [this](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, ProxyMemberRef::Group>) {
                    put(R"({"kind":"group","name":)");
                    text(v.name);
                } else if constexpr (std::is_same_v<V, ProxyMemberRef::Node>) {
                    put(R"({"kind":"node","name":)");
                    text(v.name);
                    put(R"(,"recordId":)");
                    id(v.record_id);
                } else {
                    put(R"({"kind":"unresolved","name":)");
                    text(v.name);
                    put(R"(,"reason":)");
                    text(reason_text(v.reason));
                }
            },
            m.value);
        put("}");
    }

    void group(const ProxyGroupView& g) {
        put(R"({"name":)");
        text(g.name);
        put(R"(,"type":)");
        text(g.proxy_type);
        optional(R"(,"now":)", g.now);
        optional(R"(,"fixed":)", g.fixed);
        optional(R"(,"hidden":)", g.hidden);
        optional(R"(,"icon":)", g.icon);
        optional(R"(,"testUrl":)", g.test_url);
        history(g.history);
        capabilities(g.capabilities);
        put(R"(,"members":[)");
        for (std::size_t i = 0; i < g.members.size(); ++i) {
            if (i) put(",");
            member(g.members[i]);
        }
        put("]}");
    }

    void node(const ProxyNodeView& n) {
        put(R"({"recordId":)");
        id(n.record_id);
        put(R"(,"name":)");
        text(n.name);
        put(R"(,"type":)");
        text(n.proxy_type);
        history(n.history);
        optional(R"(,"id":)", n.id);
        optional(R"(,"hidden":)", n.hidden);
        optional(R"(,"icon":)", n.icon);
        optional(R"(,"testUrl":)", n.test_url);
        capabilities(n.capabilities);
        if (const auto* core = std::get_if<ProxyNodeSource::Core>(&n.source.value)) {
            put(R"(,"source":{"kind":"core","proxyName":)");
            text(core->proxy_name);
        } else {
            const auto& p = std::get<ProxyNodeSource::Provider>(n.source.value);
            put(R"(,"source":{"kind":"provider","providerName":)");
            text(p.provider_name);
            put(R"(,"proxyName":)");
            text(p.proxy_name);
        }
        put("}}");
    }

    void ids(const std::vector<std::string>& v) {
        put("[");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) put(",");
            id(v[i]);
        }
        put("]");
    }

    void provider(const ProxyProviderView& p) {
        put(R"({"name":)");
        text(p.name);
        put(R"(,"vehicleType":)");
        text(vehicle_text(p.vehicle_type));
        optional(R"(,"updatedAt":)", p.updated_at);
        if (const auto& s = p.subscription_info) {
            put(R"(,"subscriptionInfo":{"upload":)");
            number(s->upload);
            put(R"(,"download":)");
            number(s->download);
            put(R"(,"total":)");
            number(s->total);
            put(R"(,"expire":)");
            number(s->expire);
            put("}");
        }
        put(R"(,"proxyRecordIds":)");
        ids(p.proxy_record_ids);
        put("}");
    }

  private:
    ByteSink& out_;
};

// ---- descriptions ----

Attributes camel_case() {
    return {{"wire:container:rename_all_serialize", std::string("camelCase")},
            {"wire:container:rename_all_deserialize", std::string("camelCase")}};
}
Attributes renamed(const char* wire, const char* kind) {
    return {{fmt::format("wire:{}:rename_serialize", kind), std::string(wire)},
            {fmt::format("wire:{}:rename_deserialize", kind), std::string(wire)}};
}
Attributes type_key() {
    auto a = renamed("type", "field");
    a.emplace(kTypeOverride, true);
    return a;
}
Attributes skippable() {
    return {{std::string(kSkipIf), std::string("is_none")}};
}
Attributes flatten() {
    return {{"wire:field:flatten", true}};
}
Attributes override_attr() {
    return {{std::string(kTypeOverride), true}};
}

TypeDescription with_container(TypeDescription d, const Attributes& attributes) {
    if (auto* s = std::get_if<StructDesc>(&d.kind)) {
        for (const auto& [k, v] : attributes) s->attributes.insert_or_assign(k, v);
    }
    return d;
}

FieldDescription field_of(TypeDescription ty, Attributes attributes = {}) {
    FieldDescription f;
    f.attributes = std::move(attributes);
    f.ty = Boxed(std::move(ty));
    return f;
}

VariantDescription named_variant(std::vector<std::pair<std::string, FieldDescription>> fields) {
    VariantDescription v;
    v.fields.form = Fields::Form::Named;
    v.fields.items = std::move(fields);
    return v;
}

VariantDescription renamed_unit(const char* wire) {
    VariantDescription v;
    v.attributes = renamed(wire, "variant");
    return v;
}

void name_it(NamedTypeDescription& t, const char* name) {
    t.name = name;
    t.module_path = std::string(kProxyViewModule);
}

TypeDescription describe_delay_history(TypeCollection& c) {
    return StructBuilder()
        .field("time", describe_string(c))
        .field("delay", primitive(Primitive::uint16))
        .build();
}
void register_delay_history(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "DelayHistory";
    t.module_path = "app_lib::ipc";
    t.body = describe_delay_history(c);
}

TypeDescription describe_proxy_capabilities() {
    StructBuilder b;
    for (const char* f : {"udp", "xudp", "tfo", "mptcp", "smux"})
        b.field(f, primitive(Primitive::bool_));
    return b.build();
}
void register_proxy_capabilities(TypeCollection&, NamedTypeDescription& t) {
    name_it(t, "ProxyCapabilities");
    t.body = describe_proxy_capabilities();
}

TypeDescription describe_proxy_node_source(TypeCollection& c) {
    EnumDesc e;
    e.variants.emplace_back(
        "Core", named_variant(
                    {{"proxy_name", field_of(describe_string(c), renamed("proxyName", "field"))}}));
    auto provider = field_of(describe_string(c), renamed("providerName", "field"));
    auto proxy = field_of(describe_string(c), renamed("proxyName", "field"));
    e.variants.emplace_back("Provider", named_variant({{"provider_name", std::move(provider)},
                                                       {"proxy_name", std::move(proxy)}}));
    e.attributes = camel_case();
    e.attributes.emplace("wire:container:tag", std::string("kind"));
    return TypeDescription{std::move(e)};
}
void register_proxy_node_source(TypeCollection& c, NamedTypeDescription& t) {
    name_it(t, "ProxyNodeSource");
    t.body = describe_proxy_node_source(c);
}

TypeDescription describe_proxy_member_unresolved_reason() {
    EnumDesc e;
    e.variants.emplace_back("Missing", renamed_unit("missing"));
    e.variants.emplace_back("Ambiguous", renamed_unit("ambiguous"));
    e.variants.emplace_back("ProviderUnavailable", renamed_unit("provider-unavailable"));
    return TypeDescription{std::move(e)};
}
void register_proxy_member_unresolved_reason(TypeCollection&, NamedTypeDescription& t) {
    name_it(t, "ProxyMemberUnresolvedReason");
    t.body = describe_proxy_member_unresolved_reason();
}

TypeDescription describe_proxy_member_ref(TypeCollection& c) {
    EnumDesc e;
    e.variants.emplace_back("Group", named_variant({{"name", field_of(describe_string(c))}}));
    auto node_name = field_of(describe_string(c));
    auto record_id = field_of(describe_string(c), renamed("recordId", "field"));
    e.variants.emplace_back("Node", named_variant({{"name", std::move(node_name)},
                                                   {"record_id", std::move(record_id)}}));
    auto name = field_of(describe_string(c));
    auto reason = field_of(c.reference("app_lib::core::proxy_view::ProxyMemberUnresolvedReason", {},
                                       false, &register_proxy_member_unresolved_reason, nullptr));
    e.variants.emplace_back(
        "Unresolved", named_variant({{"name", std::move(name)}, {"reason", std::move(reason)}}));
    e.attributes = camel_case();
    e.attributes.emplace("wire:container:tag", std::string("kind"));
    return TypeDescription{std::move(e)};
}
void register_proxy_member_ref(TypeCollection& c, NamedTypeDescription& t) {
    name_it(t, "ProxyMemberRef");
    t.body = describe_proxy_member_ref(c);
}

TypeDescription unit_enum_renamed(std::initializer_list<std::pair<const char*, const char*>> vs) {
    EnumDesc e;
    for (auto [name, wire] : vs) e.variants.emplace_back(name, renamed_unit(wire));
    return TypeDescription{std::move(e)};
}

TypeDescription describe_lowercase_enum(std::initializer_list<const char*> names) {
    EnumDesc e;
    for (const char* n : names) e.variants.emplace_back(n, VariantDescription{});
    e.attributes = {{"wire:container:rename_all_serialize", std::string("lowercase")},
                    {"wire:container:rename_all_deserialize", std::string("lowercase")}};
    return TypeDescription{std::move(e)};
}
void register_proxy_view_order_source(TypeCollection&, NamedTypeDescription& t) {
    name_it(t, "ProxyViewOrderSource");
    t.body = describe_lowercase_enum({"Runtime", "Fallback"});
}
void register_proxy_view_provider_state(TypeCollection&, NamedTypeDescription& t) {
    name_it(t, "ProxyViewProviderState");
    t.body = describe_lowercase_enum({"Ready", "Unavailable"});
}

void register_proxy_provider_vehicle_type(TypeCollection&, NamedTypeDescription& t) {
    name_it(t, "ProxyProviderVehicleType");
    t.body = unit_enum_renamed({{"Http", "HTTP"}, {"File", "File"}, {"Inline", "Inline"}});
}

TypeDescription describe_proxy_subscription_info() {
    StructBuilder b;
    for (const char* f : {"upload", "download", "total", "expire"})
        b.field(f, primitive(Primitive::int64));
    return b.build();
}
void register_proxy_subscription_info(TypeCollection&, NamedTypeDescription& t) {
    name_it(t, "ProxySubscriptionInfo");
    t.body = describe_proxy_subscription_info();
}

TypeDescription ref(TypeCollection& c, std::string_view id, Registration reg) {
    return c.reference(id, {}, false, reg, nullptr);
}
TypeDescription history_list(TypeCollection& c) {
    return describe_list(c, ref(c, "app_lib::ipc::DelayHistory", &register_delay_history));
}
TypeDescription capabilities_ref(TypeCollection& c) {
    return ref(c, "app_lib::core::proxy_view::ProxyCapabilities", &register_proxy_capabilities);
}

TypeDescription describe_proxy_group_view(TypeCollection& c) {
    StructBuilder b;
    b.field("name", describe_string(c));
    b.field("proxy_type", describe_string(c), {}, type_key());
    for (const char* f : {"now", "fixed"})
        b.field(f, nullable(describe_string(c)), {}, skippable());
    b.field("hidden", nullable(primitive(Primitive::bool_)), {}, skippable());
    for (const char* f : {"icon", "test_url"})
        b.field(f, nullable(describe_string(c)), {}, skippable());
    b.field("history", history_list(c), {}, override_attr());
    b.field("capabilities", capabilities_ref(c), {}, flatten());
    b.field("members", describe_list(c, ref(c, "app_lib::core::proxy_view::ProxyMemberRef",
                                            &register_proxy_member_ref)));
    return with_container(b.build(), camel_case());
}
void register_proxy_group_view(TypeCollection& c, NamedTypeDescription& t) {
    name_it(t, "ProxyGroupView");
    t.body = describe_proxy_group_view(c);
}

TypeDescription describe_proxy_node_view(TypeCollection& c) {
    StructBuilder b;
    b.field("record_id", describe_string(c));
    b.field("name", describe_string(c));
    b.field("proxy_type", describe_string(c), {}, type_key());
    b.field("history", history_list(c), {}, override_attr());
    b.field("id", nullable(describe_string(c)), {}, skippable());
    b.field("hidden", nullable(primitive(Primitive::bool_)), {}, skippable());
    for (const char* f : {"icon", "test_url"})
        b.field(f, nullable(describe_string(c)), {}, skippable());
    b.field("capabilities", capabilities_ref(c), {}, flatten());
    b.field("source",
            ref(c, "app_lib::core::proxy_view::ProxyNodeSource", &register_proxy_node_source));
    return with_container(b.build(), camel_case());
}
void register_proxy_node_view(TypeCollection& c, NamedTypeDescription& t) {
    name_it(t, "ProxyNodeView");
    t.body = describe_proxy_node_view(c);
}

TypeDescription describe_proxy_provider_view(TypeCollection& c) {
    StructBuilder b;
    b.field("name", describe_string(c));
    b.field("vehicle_type", ref(c, "app_lib::core::proxy_view::ProxyProviderVehicleType",
                                &register_proxy_provider_vehicle_type));
    b.field("updated_at", nullable(describe_string(c)), {}, skippable());
    b.field("subscription_info",
            nullable(ref(c, "app_lib::core::proxy_view::ProxySubscriptionInfo",
                         &register_proxy_subscription_info)),
            {}, skippable());
    b.field("proxy_record_ids", describe_list(c, describe_string(c)));
    return with_container(b.build(), camel_case());
}
void register_proxy_provider_view(TypeCollection& c, NamedTypeDescription& t) {
    name_it(t, "ProxyProviderView");
    t.body = describe_proxy_provider_view(c);
}

}  // namespace

JsonValue proxy_view_to_json(const ProxyViewV1& view) {
    JsonValue o = JsonValue::object();
    o["schemaVersion"] = view.schema_version;
    o["orderSource"] = order_source_text(view.order_source);
    o["providerState"] = provider_state_text(view.provider_state);
    o["global"] = view.global ? group_json(*view.global) : JsonValue(nullptr);
    o["direct"] = view.direct ? JsonValue(*view.direct) : JsonValue(nullptr);
    JsonValue groups = JsonValue::array();
    for (const auto& g : view.groups) groups.push_back(group_json(g));
    o["groups"] = std::move(groups);
    // The keys are unique already; the object's own insert would search for each one.
    JsonValue records = JsonValue::object();
    auto& entries = static_cast<std::vector<std::pair<const std::string, JsonValue>>&>(
        records.get_ref<JsonValue::object_t&>());
    entries.reserve(view.records.size());
    for (const auto& node : view.records) entries.emplace_back(node.record_id, node_json(node));
    o["records"] = std::move(records);
    o["standalone"] = view.standalone;
    JsonValue providers = JsonValue::array();
    for (const auto& p : view.providers) providers.push_back(provider_json(p));
    o["providers"] = std::move(providers);
    return o;
}

void write_proxy_view_text(const ProxyViewV1& view, TextBytes& bytes) {
    ByteSink out(bytes);
    // Room for the whole answer at once: a growth copies all written so far into fresh
    // memory, and room reserved but not used is never touched. About 420 bytes a record and
    // 60 a member reference, so a large GLOBAL does not outgrow it.
    std::size_t members = view.global ? view.global->members.size() : 0;
    for (const auto& g : view.groups) members += g.members.size();
    out.reserve(out.size() + 4096 + view.records.size() * 512 + members * 96 +
                view.standalone.size() * 16);
    ViewText w(out);
    w.put(R"({"schemaVersion":)");
    w.number(unsigned{view.schema_version});
    w.put(R"(,"orderSource":)");
    w.text(order_source_text(view.order_source));
    w.put(R"(,"providerState":)");
    w.text(provider_state_text(view.provider_state));
    w.put(R"(,"global":)");
    if (view.global) {
        w.group(*view.global);
    } else {
        w.put("null");
    }
    w.put(R"(,"direct":)");
    if (view.direct) {
        w.id(*view.direct);
    } else {
        w.put("null");
    }
    w.put(R"(,"groups":[)");
    for (std::size_t i = 0; i < view.groups.size(); ++i) {
        if (i) w.put(",");
        w.group(view.groups[i]);
    }
    w.put(R"(],"records":{)");
    for (std::size_t i = 0; i < view.records.size(); ++i) {
        if (i) w.put(",");
        w.id(view.records[i].record_id);
        w.put(":");
        w.node(view.records[i]);
    }
    w.put(R"(},"standalone":)");
    w.ids(view.standalone);
    w.put(R"(,"providers":[)");
    for (std::size_t i = 0; i < view.providers.size(); ++i) {
        if (i) w.put(",");
        w.provider(view.providers[i]);
    }
    w.put("]}");
}

TypeDescription describe_proxy_view_v1(TypeCollection& c) {
    StructBuilder b;
    b.field("schema_version", primitive(Primitive::uint8));
    b.field("order_source", ref(c, "app_lib::core::proxy_view::ProxyViewOrderSource",
                                &register_proxy_view_order_source));
    b.field("provider_state", ref(c, "app_lib::core::proxy_view::ProxyViewProviderState",
                                  &register_proxy_view_provider_state));
    auto group = [&c] {
        return ref(c, "app_lib::core::proxy_view::ProxyGroupView", &register_proxy_group_view);
    };
    b.field("global", nullable(group()));
    b.field("direct", nullable(describe_string(c)));
    b.field("groups", describe_list(c, group()));
    b.field("records", describe_ordered_map(c, describe_string(c),
                                            ref(c, "app_lib::core::proxy_view::ProxyNodeView",
                                                &register_proxy_node_view)));
    b.field("standalone", describe_list(c, describe_string(c)));
    b.field("providers", describe_list(c, ref(c, "app_lib::core::proxy_view::ProxyProviderView",
                                              &register_proxy_provider_view)));
    return with_container(b.build(), camel_case());
}

void register_proxy_view_v1(TypeCollection& c, NamedTypeDescription& t) {
    name_it(t, "ProxyViewV1");
    t.body = describe_proxy_view_v1(c);
}

}  // namespace ipc

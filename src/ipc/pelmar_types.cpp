#include "ipc/pelmar_types.hpp"

#include "config/pelmar_json.hpp"

namespace ipc {

using namespace ::config::pelmar;
using namespace ::config::dns;
namespace dns = ::config::dns;

namespace {

const ipc::Attributes& skip_none_attrs() {
    static const ipc::Attributes a{{std::string(ipc::kSkipIf), std::string("is_none")}};
    return a;
}

TypeDescription theme_ref(TypeCollection& c) {
    return c.reference(IPelmarTheme::kTypeName, {}, false, &register_i_pelmar_theme, nullptr);
}
TypeDescription test_item_ref(TypeCollection& c) {
    return c.reference(IPelmarTestItem::kTypeName, {}, false, &register_i_pelmar_test_item,
                       nullptr);
}
TypeDescription dns_ref(TypeCollection& c) {
    return c.reference(dns::ProfileDnsSettings::kTypeName, {}, false,
                       &register_profile_dns_settings, nullptr);
}

// The stored form of each field kind, before it is made nullable.
TypeDescription kind_type(TypeCollection& c, kind::Text) {
    return ipc::describe_string(c);
}
TypeDescription kind_type(TypeCollection& c, kind::Webdav) {
    return ipc::describe_string(c);
}
TypeDescription kind_type(TypeCollection&, kind::Bool) {
    return ipc::primitive(Primitive::bool_);
}
TypeDescription kind_type(TypeCollection&, kind::U64) {
    return ipc::primitive(Primitive::uint64);
}
TypeDescription kind_type(TypeCollection&, kind::Usize) {
    return ipc::primitive(Primitive::uintptr);
}
TypeDescription kind_type(TypeCollection&, kind::U16) {
    return ipc::primitive(Primitive::uint16);
}
TypeDescription kind_type(TypeCollection&, kind::U8) {
    return ipc::primitive(Primitive::uint8);
}
TypeDescription kind_type(TypeCollection&, kind::I16) {
    return ipc::primitive(Primitive::int16);
}
TypeDescription kind_type(TypeCollection&, kind::I32) {
    return ipc::primitive(Primitive::int32);
}
TypeDescription kind_type(TypeCollection& c, kind::TextList) {
    return ipc::describe_list(c, ipc::describe_string(c));
}
TypeDescription kind_type(TypeCollection& c, kind::Theme) {
    return theme_ref(c);
}
TypeDescription kind_type(TypeCollection& c, kind::TestList) {
    return ipc::describe_list(c, test_item_ref(c));
}
TypeDescription kind_type(TypeCollection& c, kind::Json) {
    return ipc::json_value_ref(c);
}

// Text, lists of text and free-form values are declared on the field itself.
template <class K>
constexpr bool kDeclaredOnTheField =
    std::is_same_v<K, kind::Text> || std::is_same_v<K, kind::Webdav> ||
    std::is_same_v<K, kind::TextList> || std::is_same_v<K, kind::Json>;

constexpr std::string_view kFieldDefault = "wire:field:default";
constexpr std::string_view kContainerDefault = "wire:container:default";

// The documentation comments of the settings fields, as the interface's types carry them.
std::string_view pelmar_field_docs(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kDocs[] = {
        {"app_log_level", " silent | error | warn | info | debug | trace"},
        {"app_log_max_size", " Maximum app log size in KiB."},
        {"theme_mode", " `light` or `dark` or `system`"},
        {"enable_memory_usage", " show memory info (only for Mihomo)"},
        {"enable_dns_settings",
         " Initial DNS override preference for profiles without a saved setting."},
        {"hotkeys", " format: {func},{key}"},
        {"auto_delay_detection_interval_minutes", " 自动检测当前节点延迟的间隔（分钟）"},
        {"auto_log_clean", " 0: 不清理; 1: 1天；2: 7天; 3: 30天; 4: 90天"},
        {"auto_backup_interval_hours", " Automatic backup interval in hours"},
        {"auto_light_weight_minutes", " 自动进入轻量模式的延迟（分钟）"},
        {"hover_jump_navigator_delay", " 代理页面自动滚动延迟（毫秒）"},
    };
    for (const auto& [k, d] : kDocs)
        if (k == key) return d;
    return {};
}

}  // namespace

void register_i_pelmar(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IPelmar";
    t.module_path = "app_lib::config::pelmar";
    t.docs = " ### `pelmar.yaml` schema";
    t.body = describe_i_pelmar(c);
}

TypeDescription describe_i_pelmar(TypeCollection& c) {
    ipc::StructBuilder b;
    IPelmar probe;
    for_each_field(probe, [&](std::string_view key, auto&, auto k, bool omitted) {
        using K = decltype(k);
        ipc::Attributes a = omitted ? skip_none_attrs() : ipc::Attributes{};
        std::string docs(pelmar_field_docs(key));
        if constexpr (std::is_same_v<K, kind::Dns>) {
            a = {{std::string(ipc::kSkipIf), std::string("is_empty")},
                 {std::string(kFieldDefault), true}};
            b.override_field(std::string(key),
                             ipc::describe_ordered_map(c, ipc::describe_string(c), dns_ref(c)),
                             std::move(a), std::move(docs));
        } else if constexpr (kDeclaredOnTheField<K>) {
            if constexpr (std::is_same_v<K, kind::Webdav>) {
                // Stored encrypted in the file: written and read through their own conversion.
                a.emplace(std::string(kFieldDefault), true);
                a.emplace("wire:field:has_serialize_with", true);
                a.emplace("wire:field:has_deserialize_with", true);
            }
            b.override_field(std::string(key), ipc::nullable(kind_type(c, k)), std::move(a),
                             std::move(docs));
        } else {
            b.field(std::string(key), ipc::nullable(kind_type(c, k)), std::move(docs),
                    std::move(a));
        }
    });
    return std::move(b).container(std::string(kContainerDefault), true).build();
}

void register_i_pelmar_theme(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IPelmarTheme";
    t.module_path = "app_lib::config::pelmar";
    t.body = describe_i_pelmar_theme(c);
}

TypeDescription describe_i_pelmar_theme(TypeCollection& c) {
    ipc::StructBuilder b;
    for_each_member(IPelmarTheme{}, [&](std::string_view key, const auto&) {
        b.override_field(std::string(key), ipc::nullable(ipc::describe_string(c)));
    });
    return std::move(b).container("wire:container:default", true).build();
}

void register_i_pelmar_test_item(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "IPelmarTestItem";
    t.module_path = "app_lib::config::pelmar";
    t.body = describe_i_pelmar_test_item(c);
}

TypeDescription describe_i_pelmar_test_item(TypeCollection& c) {
    ipc::StructBuilder b;
    for_each_member(IPelmarTestItem{}, [&](std::string_view key, const auto&) {
        b.override_field(std::string(key), ipc::nullable(ipc::describe_string(c)));
    });
    return std::move(b).container(std::string(kContainerDefault), true).build();
}

}  // namespace ipc

namespace ipc {

void register_profile_dns_settings(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfileDnsSettings";
    t.module_path = "app_lib::config::dns";
    t.body = describe_profile_dns_settings(c);
}

TypeDescription describe_profile_dns_settings(TypeCollection& c) {
    return ipc::StructBuilder()
        .field("enabled", ipc::primitive(ipc::Primitive::bool_))
        .override_field("confirmation", ipc::nullable(ipc::describe_string(c)),
                        {{std::string(ipc::kSkipIf), std::string("is_none")},
                         {std::string(kFieldDefault), true}})
        .build();
}

}  // namespace ipc

namespace ipc {

base::Result<config::pelmar::IPelmar> Codec<config::pelmar::IPelmar>::decode(const JsonValue& v) {
    return config::pelmar::deserialize_patch(v);
}

JsonValue Codec<config::pelmar::IPelmar>::encode(const config::pelmar::IPelmar& settings) {
    return JsonValue::parse(config::pelmar::serialize_json(settings));
}

}  // namespace ipc

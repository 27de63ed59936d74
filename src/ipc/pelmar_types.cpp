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
        if constexpr (std::is_same_v<decltype(k), kind::Dns>) {
            b.field(std::string(key),
                    ipc::describe_ordered_map(c, ipc::describe_string(c), dns_ref(c)), {},
                    {{std::string(ipc::kSkipIf), std::string("is_empty")}});
        } else {
            b.field(std::string(key), ipc::nullable(kind_type(c, k)), {},
                    omitted ? skip_none_attrs() : ipc::Attributes{});
        }
    });
    return std::move(b).build();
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
        b.field(std::string(key), ipc::nullable(ipc::describe_string(c)));
    });
    return std::move(b).build();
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
        .field("confirmation", ipc::nullable(ipc::describe_string(c)), {},
               {{std::string(ipc::kSkipIf), std::string("is_none")}})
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

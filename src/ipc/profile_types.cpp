#include "ipc/profile_types.hpp"

namespace ipc {

using namespace ::cmd::profile;

namespace {

Attributes renamed_type() {
    return {{"wire:field:rename_serialize", std::string("type")},
            {"wire:field:rename_deserialize", std::string("type")}};
}
TypeDescription optional_text(TypeCollection& c) {
    return ipc::nullable(ipc::describe_string(c));
}

}  // namespace

void register_profile_create(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfileCreate";
    t.module_path = "app_lib::cmd::profile";
    t.body = describe_profile_create(c);
}

TypeDescription describe_profile_create(TypeCollection& c) {
    return ipc::StructBuilder()
        .field("itype", optional_text(c), {}, renamed_type())
        .field("name", optional_text(c))
        .field("desc", optional_text(c))
        .field("url", optional_text(c))
        .field("option", ipc::nullable(prf_option_ref(c)))
        .build();
}

void register_profile_patch(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfilePatch";
    t.module_path = "app_lib::cmd::profile";
    t.body = describe_profile_patch(c);
}

TypeDescription describe_profile_patch(TypeCollection& c) {
    return ipc::StructBuilder()
        .field("itype", optional_text(c), {}, renamed_type())
        .field("name", optional_text(c))
        .field("desc", optional_text(c))
        .field("file", optional_text(c))
        .field("url", optional_text(c))
        .field("selected", ipc::nullable(ipc::describe_list(c, prf_selected_ref(c))))
        .field("extra", ipc::nullable(prf_extra_ref(c)))
        .field("updated", ipc::nullable(ipc::primitive(ipc::Primitive::uint64)))
        .field("option", ipc::nullable(prf_option_ref(c)))
        .build();
}

void register_profile_selection(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfileSelection";
    t.module_path = "app_lib::cmd::profile";
    t.body = describe_profile_selection(c);
}

TypeDescription describe_profile_selection(TypeCollection& c) {
    return StructBuilder()
        .override_field("current", nullable(describe_string(c)))
        .container("wire:container:default", true)
        .build();
}

}  // namespace ipc

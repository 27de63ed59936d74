#include "ipc/profile_types.hpp"

namespace ipc {

using namespace ::cmd::profile;

void register_profile_create(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfileCreate";
    t.module_path = "app_lib::cmd::profile";
    t.body = describe_profile_create(c);
}

TypeDescription describe_profile_create(TypeCollection& c) {
    StructBuilder b;
    describe_fields<ProfileCreate>(c, b);
    return std::move(b).container("wire:container:default", true).build();
}

void register_profile_patch(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "ProfilePatch";
    t.module_path = "app_lib::cmd::profile";
    t.body = describe_profile_patch(c);
}

TypeDescription describe_profile_patch(TypeCollection& c) {
    StructBuilder b;
    describe_fields<ProfilePatch>(c, b);
    return std::move(b).container("wire:container:default", true).build();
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

// The interface descriptions of what the backend pushes to the page: the notice status
// codes, the profile-update payload and the catalogue of frontend events. No command names
// them; the registry adds them itself.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "ipc/types.hpp"

namespace ipc {

// Source name and wire string of every notice status, in their fixed order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kNoticeStatuses{{
    {"Info", "info"},
    {"ImportSubUrlOk", "import_sub_url::ok"},
    {"ImportSubUrlError", "import_sub_url::error"},
    {"SetConfigError", "set_config::error"},
    {"CoreStartError", "core_start::error"},
    {"ServiceCoreRepairRequired", "service_core::repair_required"},
    {"ServiceCoreAppDataNotOwned", "service_core::app_data_not_owned"},
    {"ServiceCoreSidecarFallback", "service_core::sidecar_fallback"},
    {"DnsOverrideAutoDisabled", "dns_override::auto_disabled"},
    {"EnhanceDiscardedKeys", "enhance::discarded_keys"},
    {"TunModeAutoDisabled", "tun_mode::auto_disabled"},
    {"TunModeAutoDisableFailed", "tun_mode::auto_disable_failed"},
    {"TunModeCoreRefused", "tun_mode::core_refused"},
    {"AppRestartCoreStopFailed", "app_restart::core_stop_failed"},
    {"AppQuitCoreStopFailed", "app_quit::core_stop_failed"},
    {"UpdateWithRuruvProxy", "update_with_ruruv_proxy"},
    {"UpdateFailedEvenWithRuruv", "update_failed_even_with_ruruv"},
    {"ReactivateProfilesError", "reactivate_profiles::error"},
    {"UpdateFailed", "update_failed"},
    {"ConfigValidateBootError", "config_validate::boot_error"},
    {"ConfigValidateError", "config_validate::error"},
    {"ConfigValidateProcessTerminated", "config_validate::process_terminated"},
    {"ConfigValidateScriptError", "config_validate::script_error"},
    {"ConfigValidateScriptSyntaxError", "config_validate::script_syntax_error"},
    {"ConfigValidateScriptMissingMain", "config_validate::script_missing_main"},
    {"ConfigValidateFileNotFound", "config_validate::file_not_found"},
    {"ConfigValidateYamlSyntaxError", "config_validate::yaml_syntax_error"},
    {"ConfigValidateYamlReadError", "config_validate::yaml_read_error"},
    {"ConfigValidateYamlMappingError", "config_validate::yaml_mapping_error"},
    {"ConfigValidateMergeSyntaxError", "config_validate::merge_syntax_error"},
    {"ConfigValidateMergeMappingError", "config_validate::merge_mapping_error"},
    {"ConfigCoreChangeSuccess", "config_core::change_success"},
    {"ConfigCoreChangeError", "config_core::change_error"},
    {"MixedPortFallback", "mixed_port::fallback"},
    {"MixedPortFallbackError", "mixed_port::fallback_error"},
}};

void register_notice_status(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_notice_status();
void register_profile_update_payload(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_profile_update_payload(TypeCollection& c);
void register_pelmar_event_payloads(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_pelmar_event_payloads(TypeCollection& c);
TypeDescription pelmar_event_payloads_ref(TypeCollection& c);

// The settings fields that only some platforms keep, merged into the settings record's
// description so that it lists the fields of every platform.
void register_platform_pelmar_fields(TypeCollection& c, NamedTypeDescription& t);
TypeDescription describe_platform_pelmar_fields(TypeCollection& c);
TypeDescription platform_pelmar_fields_ref(TypeCollection& c);

// Replaces the fields of every "IPelmar" whose names the platform fields repeat and appends
// the platform fields. Fails when the platform fields are missing or not a named struct.
base::Status merge_platform_pelmar_fields(TypeCollection& c);

}  // namespace ipc

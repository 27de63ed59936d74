#include "service_ipc/records.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "strict_json.hpp"

namespace tarnwick_service_ipc {

using json::Field;
using json::Value;

bool protocol_accepts_client(const ProtocolInfo& info) {
    return info.protocol.epoch == kClientProtocol.epoch &&
           info.protocol.revision >= kMinServiceRevision &&
           info.min_client_revision <= kClientProtocol.revision;
}

std::string_view to_string(ServiceState s) {
    switch (s) {
        case ServiceState::Starting:
            return "Starting";
        case ServiceState::Running:
            return "Running";
        case ServiceState::RecoveringCore:
            return "RecoveringCore";
        case ServiceState::RecoveringIpc:
            return "RecoveringIpc";
        case ServiceState::Fatal:
            return "Fatal";
    }
    return "?";
}

std::string to_debug(const CoreAvailability& a) {
    switch (a.state) {
        case CoreAvailability::State::Ready:
            return "Ready";
        case CoreAvailability::State::Missing:
            return "Missing";
        case CoreAvailability::State::Rejected:
            return fmt::format("Rejected {{ reason: {:?} }}", a.reason);
        case CoreAvailability::State::DigestMismatch:
            return "DigestMismatch";
    }
    return "?";
}

std::string InstallationVerificationError::message() const {
    std::string out = "installation finished without satisfying the requested service and cores";
    for (const auto& c : status.cores) {
        switch (c.availability.state) {
            case CoreAvailability::State::Ready:
                break;
            case CoreAvailability::State::Missing:
                out += fmt::format("; {}: missing", c.name);
                break;
            case CoreAvailability::State::Rejected:
                out += fmt::format("; {}: rejected: {}", c.name, c.availability.reason);
                break;
            case CoreAvailability::State::DigestMismatch:
                out += fmt::format("; {}: digest mismatch", c.name);
                break;
        }
    }
    return out;
}

namespace {

// ---- value readers (throw json::DecodeError) ----

// One member of a record: its wire field and how its value is read into the record.
template <class Rec>
struct Member {
    Field field;
    void (*read)(Rec&, const Value&);
};

template <auto Slot, auto Read, class Rec>
void set_member(Rec& rec, const Value& x) {
    rec.*Slot = Read(x);
}

template <class T, T (*Read)(const Value&)>
std::optional<T> optional_of(const Value& x) {
    return json::read_optional(x, Read);
}

template <class T, T (*Read)(const Value&)>
std::vector<T> sequence_of(const Value& x) {
    if (x.kind != Value::Kind::Array)
        json::fail_at(x, json::unexpected(x) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(x.items.size());
    for (const auto& item : x.items) out.push_back(Read(item));
    return out;
}

template <class Rec, std::size_t N>
Rec read_members(const Value& v, std::string_view record,
                 const std::array<Member<Rec>, N>& members) {
    std::array<Field, N> fields{};
    for (std::size_t k = 0; k < N; ++k) fields[k] = members[k].field;
    Rec out;
    json::read_struct(v, record, fields,
                      [&](std::size_t k, const Value& x) { members[k].read(out, x); });
    return out;
}

ProtocolVersion protocol_version(const Value& v) {
    using S = ProtocolVersion;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"epoch"}, set_member<&S::epoch, json::read_u16>},
        {{"revision"}, set_member<&S::revision, json::read_u16>},
    });
    return read_members(v, "ProtocolVersion", members);
}

ProtocolInfo protocol_info(const Value& v) {
    using S = ProtocolInfo;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"build_version"}, set_member<&S::build_version, json::read_string>},
        {{"protocol"}, set_member<&S::protocol, protocol_version>},
        {{"min_client_revision"}, set_member<&S::min_client_revision, json::read_u16>},
    });
    return read_members(v, "ProtocolInfo", members);
}

constexpr auto kStates = std::to_array<std::string_view>(
    {"Starting", "Running", "RecoveringCore", "RecoveringIpc", "Fatal"});

ServiceState service_state(const Value& v) {
    const Value* name = &v;
    if (v.kind == Value::Kind::Object) {
        if (v.members.size() != 1)
            json::fail_at(v, "invalid type: map, expected value of enum ServiceState");
        if (v.members[0].second.kind != Value::Kind::Null)
            json::fail_at(v.members[0].second,
                          json::unexpected(v.members[0].second) + ", expected unit variant");
        Value key;
        key.kind = Value::Kind::String;
        key.text = v.members[0].first;
        key.end = v.end;
        for (std::size_t k = 0; k < kStates.size(); ++k)
            if (kStates[k] == key.text) return static_cast<ServiceState>(k);
        json::fail_at(key, fmt::format("unknown variant `{}`, expected one of {}", key.text,
                                       json::variant_list(kStates)));
    }
    if (name->kind != Value::Kind::String)
        json::fail_at(v, json::unexpected(v) + ", expected enum ServiceState");
    for (std::size_t k = 0; k < kStates.size(); ++k)
        if (kStates[k] == name->text) return static_cast<ServiceState>(k);
    json::fail_at(v, fmt::format("unknown variant `{}`, expected one of {}", name->text,
                                 json::variant_list(kStates)));
}

ServiceStatusSnapshot status_snapshot(const Value& v) {
    using S = ServiceStatusSnapshot;
    constexpr auto opt_u64 = optional_of<std::uint64_t, json::read_u64>;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"is_active"}, set_member<&S::is_active, json::read_bool>},
        {{"active_generation", false}, set_member<&S::active_generation, opt_u64>},
        {{"service_state"}, set_member<&S::service_state, service_state>},
        {{"core_pid", false}, set_member<&S::core_pid, optional_of<std::uint32_t, json::read_u32>>},
        {{"core_started_at", false}, set_member<&S::core_started_at, opt_u64>},
        {{"last_core_exit_reason", false},
         set_member<&S::last_core_exit_reason, optional_of<std::string, json::read_string>>},
        {{"restart_count"}, set_member<&S::restart_count, json::read_u32>},
        {{"last_recovery_at", false}, set_member<&S::last_recovery_at, opt_u64>},
        {{"desired_core_should_be_running"},
         set_member<&S::desired_core_should_be_running, json::read_bool>},
        {{"desired_generation"}, set_member<&S::desired_generation, json::read_u64>},
        {{"desired_updated_at"}, set_member<&S::desired_updated_at, json::read_u64>},
    });
    return read_members(v, "ServiceStatusSnapshot", members);
}

CoreAvailability core_availability(const Value& v) {
    static constexpr auto cases =
        std::to_array<std::string_view>({"ready", "missing", "rejected", "digest_mismatch"});
    auto t = json::read_tag(v, "state", "CoreAvailability", cases);
    CoreAvailability out;
    out.state = static_cast<CoreAvailability::State>(t.index);
    if (out.state == CoreAvailability::State::Rejected) {
        static constexpr auto f = std::to_array<Field>({{"reason"}});
        json::read_struct(t.rest, "variant CoreAvailability::Rejected", f,
                          [&](std::size_t, const Value& x) { out.reason = json::read_string(x); });
    } else if (t.rest.kind == Value::Kind::Array && !t.rest.items.empty()) {
        json::fail_at(t.rest, fmt::format("invalid length {}, expected fewer elements in array",
                                          t.rest.items.size() + 1));
    }
    return out;
}

CoreInspection core_inspection(const Value& v) {
    using S = CoreInspection;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"name"}, set_member<&S::name, json::read_string>},
        {{"availability"}, set_member<&S::availability, core_availability>},
    });
    return read_members(v, "CoreInspection", members);
}

InstallationStatus installation_status(const Value& v) {
    using S = InstallationStatus;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"service_sha256"}, set_member<&S::service_sha256, json::read_string>},
        {{"protocol"}, set_member<&S::protocol, protocol_info>},
        {{"cores"}, set_member<&S::cores, sequence_of<CoreInspection, core_inspection>>},
        {{"core_busy"}, set_member<&S::core_busy, json::read_bool>},
    });
    return read_members(v, "InstallationStatus", members);
}

InstallationVerificationError verification_error(const Value& v) {
    static constexpr auto f = std::to_array<Field>({{"status"}});
    InstallationVerificationError out;
    json::read_struct(v, "InstallationVerificationError", f,
                      [&](std::size_t, const Value& x) { out.status = installation_status(x); });
    return out;
}

ProxyApplyOutcome proxy_outcome(const Value& v) {
    static constexpr auto cases =
        std::to_array<std::string_view>({"not_requested", "applied", "direct_fallback"});
    auto t = json::read_tag(v, "status", "ProxyApplyOutcome", cases);
    ProxyApplyOutcome out;
    out.status = static_cast<ProxyApplyOutcome::Status>(t.index);
    if (out.status == ProxyApplyOutcome::Status::DirectFallback) {
        static constexpr auto f = std::to_array<Field>({{"message"}});
        json::read_struct(t.rest, "variant ProxyApplyOutcome::DirectFallback", f,
                          [&](std::size_t, const Value& x) { out.message = json::read_string(x); });
    } else if (t.rest.kind == Value::Kind::Array && !t.rest.items.empty()) {
        json::fail_at(t.rest, "invalid length, expected fewer elements in array");
    }
    return out;
}

OwnerSessionHandle session_handle(const Value& v) {
    static constexpr auto f = std::to_array<Field>({{"generation"}});
    OwnerSessionHandle out;
    json::read_struct(v, "OwnerSessionHandle", f,
                      [&](std::size_t, const Value& x) { out.generation = json::read_u64(x); });
    return out;
}

StartRuruvResult start_result(const Value& v) {
    using S = StartRuruvResult;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"session"}, set_member<&S::session, session_handle>},
        {{"proxy_outcome"}, set_member<&S::proxy_outcome, proxy_outcome>},
    });
    return read_members(v, "StartRuruvResult", members);
}

RuntimeFileOutcome runtime_file_outcome(const Value& v) {
    static constexpr auto cases = std::to_array<std::string_view>({"chunk", "absent"});
    auto t = json::read_tag(v, "outcome", "RuntimeFileOutcome", cases);
    RuntimeFileOutcome out;
    if (t.index == 1) {
        if (t.rest.kind == Value::Kind::Array && !t.rest.items.empty())
            json::fail_at(t.rest, "invalid length, expected fewer elements in array");
        return out;
    }
    using S = RuntimeFileOutcome;
    static constexpr auto members = std::to_array<Member<S>>({
        {{"hex"}, set_member<&S::hex, json::read_string>},
        {{"len"}, set_member<&S::len, json::read_u64>},
        {{"mtime_ns", false}, set_member<&S::mtime_ns, optional_of<std::uint64_t, json::read_u64>>},
    });
    out = read_members(t.rest, "variant RuntimeFileOutcome::Chunk", members);
    out.absent = false;
    return out;
}

StageRejection stage_rejection(const Value& v) {
    static constexpr auto cases = std::to_array<std::string_view>(
        {"core_not_running", "core_path_changed", "runtime_unwritable", "core_restarted"});
    auto t = json::read_tag(v, "reason", "StageRejection", cases);
    StageRejection out;
    out.reason = static_cast<StageRejection::Reason>(t.index);
    if (out.reason == StageRejection::Reason::RuntimeUnwritable) {
        static constexpr auto f = std::to_array<Field>({{"detail"}});
        json::read_struct(t.rest, "variant StageRejection::RuntimeUnwritable", f,
                          [&](std::size_t, const Value& x) { out.detail = json::read_string(x); });
    } else if (t.rest.kind == Value::Kind::Array && !t.rest.items.empty()) {
        json::fail_at(t.rest, "invalid length, expected fewer elements in array");
    }
    return out;
}

StageRuntimeOutcome stage_outcome(const Value& v) {
    static constexpr auto cases = std::to_array<std::string_view>({"staged", "restart_required"});
    auto t = json::read_tag(v, "outcome", "StageRuntimeOutcome", cases);
    StageRuntimeOutcome out;
    out.staged = t.index == 0;
    if (out.staged) {
        static constexpr auto f = std::to_array<Field>({{"config_path"}});
        json::read_struct(
            t.rest, "variant StageRuntimeOutcome::Staged", f,
            [&](std::size_t, const Value& x) { out.config_path = json::read_string(x); });
    } else {
        static constexpr auto f = std::to_array<Field>({{"reason"}});
        json::read_struct(t.rest, "variant StageRuntimeOutcome::RestartRequired", f,
                          [&](std::size_t, const Value& x) { out.reason = stage_rejection(x); });
    }
    return out;
}

template <class F>
auto read_text(std::string_view text, F f)
    -> base::Result<decltype(f(std::declval<const Value&>()))> {
    auto v = json::parse(text);
    if (!v) return std::unexpected(v.error());
    return json::decode([&] { return f(*v); });
}

template <class T, class F>
base::Result<Response<T>> read_envelope(std::string_view body, F data_reader) {
    auto v = json::parse(body);
    if (!v) return std::unexpected(v.error());
    return json::decode([&] {
        static constexpr auto f = std::to_array<Field>({{"code"}, {"message"}, {"data", false}});
        Response<T> r;
        json::read_struct(*v, "Response", f, [&](std::size_t k, const Value& x) {
            if (k == 0)
                r.code = json::read_u16(x);
            else if (k == 1)
                r.message = json::read_string(x);
            else if (x.kind != Value::Kind::Null)
                r.data = data_reader(x);
        });
        return r;
    });
}

}  // namespace

base::Result<ProtocolVersion> read_protocol_version(std::string_view t) {
    return read_text(t, protocol_version);
}
base::Result<ProtocolInfo> read_protocol_info(std::string_view t) {
    return read_text(t, protocol_info);
}
base::Result<ServiceStatusSnapshot> read_status_snapshot(std::string_view t) {
    return read_text(t, status_snapshot);
}
base::Result<CoreAvailability> read_core_availability(std::string_view t) {
    return read_text(t, core_availability);
}
base::Result<InstallationStatus> read_installation_status(std::string_view t) {
    return read_text(t, installation_status);
}
base::Result<InstallationVerificationError> read_installation_verification_error(
    std::string_view t) {
    return read_text(t, verification_error);
}
base::Result<StartRuruvResult> read_start_result(std::string_view t) {
    return read_text(t, start_result);
}
base::Result<ProxyApplyOutcome> read_proxy_outcome(std::string_view t) {
    return read_text(t, proxy_outcome);
}
base::Result<RuntimeFileOutcome> read_runtime_file_outcome(std::string_view t) {
    return read_text(t, runtime_file_outcome);
}
base::Result<StageRuntimeOutcome> read_stage_runtime_outcome(std::string_view t) {
    return read_text(t, stage_outcome);
}

base::Result<Response<NoData>> read_response_empty(std::string_view b) {
    return read_envelope<NoData>(b, [](const Value&) { return NoData{}; });
}
base::Result<Response<ProtocolInfo>> read_response_protocol(std::string_view b) {
    return read_envelope<ProtocolInfo>(b, protocol_info);
}
base::Result<Response<ServiceStatusSnapshot>> read_response_status(std::string_view b) {
    return read_envelope<ServiceStatusSnapshot>(b, status_snapshot);
}
base::Result<Response<InstallationStatus>> read_response_installation(std::string_view b) {
    return read_envelope<InstallationStatus>(b, installation_status);
}
base::Result<Response<StartRuruvResult>> read_response_start(std::string_view b) {
    return read_envelope<StartRuruvResult>(b, start_result);
}
base::Result<Response<ProxyApplyOutcome>> read_response_proxy(std::string_view b) {
    return read_envelope<ProxyApplyOutcome>(b, proxy_outcome);
}
base::Result<Response<RuntimeFileOutcome>> read_response_runtime_file(std::string_view b) {
    return read_envelope<RuntimeFileOutcome>(b, runtime_file_outcome);
}
base::Result<Response<StageRuntimeOutcome>> read_response_stage(std::string_view b) {
    return read_envelope<StageRuntimeOutcome>(b, stage_outcome);
}
base::Result<Response<std::vector<std::string>>> read_response_lines(std::string_view b) {
    return read_envelope<std::vector<std::string>>(b, [](const Value& x) {
        if (x.kind != Value::Kind::Array)
            json::fail_at(x, json::unexpected(x) + ", expected a sequence");
        std::vector<std::string> out;
        for (const auto& item : x.items) out.push_back(json::read_string(item));
        return out;
    });
}
base::Result<Response<std::string>> read_response_text(std::string_view b) {
    return read_envelope<std::string>(b, json::read_string);
}

// ---- writers ----

namespace {

using Json = nlohmann::json;  // std::map members: written in ascending byte order of names

Json system_proxy(const SystemProxyMode& m) {
    return std::visit(
        [](const auto& c) -> Json {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, SystemProxyDisabled>) {
                return "disabled";
            } else if constexpr (std::is_same_v<C, SystemProxyGlobal>) {
                return Json{
                    {"global", Json{{"bypass", c.bypass}, {"host", c.host}, {"port", c.port}}}};
            } else {
                return Json{{"pac", Json{{"url", c.url}}}};
            }
        },
        m);
}

Json runtime_spec(const RuntimeSpec& s) {
    Json assets = Json::array();
    for (const auto& a : s.assets)
        assets.push_back(Json{{"destination", a.destination}, {"source", a.source}});
    Json providers = Json::array();
    for (const auto& p : s.remote_providers)
        providers.push_back(Json{{"destination", p.destination}, {"url", p.url}});
    return Json{{"assets", std::move(assets)},
                {"core_path", s.core_path},
                {"remote_providers", std::move(providers)},
                {"yaml", s.yaml}};
}

Json payload(const Payload& p) {
    return std::visit(
        [](const auto& c) -> Json {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<C, StartRuruvRequest>) {
                return Json{
                    {"macos_proxy", c.macos_proxy ? system_proxy(*c.macos_proxy) : Json(nullptr)},
                    {"proposed_session_token", c.proposed_session_token},
                    {"runtime", runtime_spec(c.runtime)}};
            } else if constexpr (std::is_same_v<C, RuntimeSpec>) {
                return runtime_spec(c);
            } else if constexpr (std::is_same_v<C, RuntimeFileRequest>) {
                return Json{{"destination", c.destination}, {"offset", c.offset}};
            } else if constexpr (std::is_same_v<C, SystemProxyMode>) {
                return system_proxy(c);
            } else {
                return Json{{"directory", c.directory},
                            {"max_log_files", c.max_log_files},
                            {"max_log_size", c.max_log_size}};
            }
        },
        p);
}

}  // namespace

std::string write_owner_bound_request(const OwnerCredentials& credentials,
                                      const std::optional<OwnerSession>& session,
                                      const Payload& p) {
    Json body = Json::object();
    body["credentials"] =
        Json{{"app_data_dir", credentials.app_data_dir},
             {"identity", Json{{"Windows", Json{{"sid", credentials.sid}}}}},
             {"token", credentials.token ? Json(*credentials.token) : Json(nullptr)}};
    if (!std::holds_alternative<std::monostate>(p)) body["payload"] = payload(p);
    if (session)
        body["session"] = Json{{"generation", session->generation}, {"token", session->token}};
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_expected_cores(const std::vector<ExpectedCore>& cores) {
    Json out = Json::array();
    for (const auto& c : cores)
        out.push_back(
            Json{{"name", c.name}, {"sha256", c.sha256 ? Json(*c.sha256) : Json(nullptr)}});
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string new_session_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // The operating system's generator is the fallback source of fresh bytes.
        std::FILE* f = std::fopen("/dev/urandom", "rb");
        if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            std::abort();
        std::fclose(f);
    }
    return base::text::hex_encode(bytes);
}

}  // namespace tarnwick_service_ipc

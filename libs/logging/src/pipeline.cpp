#include "logging/pipeline.hpp"

#include <cstdint>
#include <cstdlib>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "pipeline_state.hpp"

namespace logging {

namespace detail {
LogPipeline& pipeline() {
    static LogPipeline* p = new LogPipeline();  // lives until the process ends
    return *p;
}
}  // namespace detail

using detail::pipeline;

namespace {
constexpr const char* kNotInit = "failed to get tracing pipeline, make sure it init";

corvane::FileWriterSettings file_spec(detail::SetOnce<std::filesystem::path>& dir) {
    auto& p = pipeline();
    corvane::FileWriterSettings s;
    if (auto* d = dir.get()) s.directory = *d;
    std::uint64_t kib = p.max_size.load();
    s.max_bytes = kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
    s.max_files = p.max_count.load();
    return s;
}
}  // namespace

void update_paths(const LoggingConfig& config) {
    auto& p = pipeline();
    p.app_log_dir.set(config.app_log_dir);
    p.sidecar_log_dir.set(config.sidecar_log_dir);
    p.max_size.store(config.max_size);
    p.max_count.store(config.max_count);
}

corvane::FileWriterSettings app_file_spec() {
    auto s = file_spec(pipeline().app_log_dir);
    s.format = &corvane::format_app_line;
    return s;
}

corvane::FileWriterSettings sidecar_file_spec() {
    auto s = file_spec(pipeline().sidecar_log_dir);
    s.base_name = "sidecar";
    s.format = &corvane::format_core_line;
    return s;
}

base::Status init(const LoggingConfig& config, corvane::InitOptions options) {
    Level level = config.level;
    if (const char* raw = std::getenv(corvane::kFilterEnvVar); raw && base::utf8::is_valid(raw))
        if (auto l = corvane::parse_level_name(base::text::trim_unicode(raw))) level = *l;
    update_paths(config);
    auto handles = corvane::init(app_file_spec(), level, options);
    if (!handles) return std::unexpected(handles.error());
    pipeline().handles.set(std::move(*handles));
    return {};
}

bool initialised() {
    return pipeline().handles.get() != nullptr;
}

base::Status ensure_sidecar_writer(corvane::FileWriterSettings settings) {
    auto& p = pipeline();
    {
        std::unique_lock lock(p.sidecar_mu);
        if (p.sidecar) {
            (void)p.sidecar->flush();
            if (auto st = p.sidecar->reset(std::move(settings)); !st)
                return base::fail(st.error().message());
            return {};
        }
    }
    auto made = corvane::RollingFileWriter::create(std::move(settings));
    if (!made) return base::fail(made.error().message());
    std::unique_lock lock(p.sidecar_mu);
    if (p.sidecar) p.sidecar->shutdown();
    p.sidecar = std::move(*made);
    return {};
}

base::Status update_rotation(std::uint64_t max_size_kib, std::uint64_t max_count) {
    auto& p = pipeline();
    p.max_size.exchange(max_size_kib);
    p.max_count.exchange(max_count);
    auto* handles = p.handles.get();
    if (!handles) return base::fail(kNotInit);
    if (handles->writer) {
        if (auto st = corvane::reset_writer(*handles->writer, app_file_spec()); !st)
            return base::failf("failed to reset log writer: {}", st.error().message());
    }
    return ensure_sidecar_writer(sidecar_file_spec());
}

base::Status reload_filter(Level level) {
    auto* handles = pipeline().handles.get();
    if (!handles) return base::fail(kNotInit);
    return corvane::reload_filter(handles->filter, level);
}

void flush() {
    auto& p = pipeline();
    if (auto* handles = p.handles.get(); handles && handles->writer)
        (void)corvane::flush(*handles->writer);
    std::shared_lock lock(p.sidecar_mu);
    if (p.sidecar) (void)p.sidecar->flush();
}

}  // namespace logging

#include "core/service/runtime.hpp"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "platform/process_sidecar.hpp"

namespace core::service {

namespace fs = std::filesystem;
namespace ipc = tarnwick_service_ipc;

namespace {

base::Result<std::string> read_whole(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return base::fail(base::os_error("cannot open the file", errno));
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return base::fail("cannot read the file");
    if (!base::utf8::is_valid(out)) return base::fail("stream did not contain valid UTF-8");
    return out;
}

}  // namespace

base::Result<fs::path> resolve_service_core_path(const platform::sidecar::SearchDir& dir,
                                                 std::string_view name,
                                                 std::string_view extension) {
    if (!dir) {
        return base::failf(
            "failed to locate the current executable while resolving Service core {}: {}",
            std::string(name), dir.error().chained());
    }
    return *dir / fmt::format("{}{}", name, extension);
}

boost::asio::awaitable<base::Result<RuntimeSpec>> prepare_service_runtime(
    config::config::Config& config, platform::sidecar::SearchDir core_dir, fs::path runtime_file) {
    auto settings = (co_await config.pelmar()).latest();
    const std::string name = settings->ruruv_core.value_or("pelmar-mihomo");
    auto core = resolve_service_core_path(core_dir, name, kCoreExtension);
    if (!core) co_return std::unexpected(core.error());

    auto read = [runtime_file] { return read_whole(runtime_file); };
    auto text = co_await base::spawn_blocking(std::move(read));
    if (!text) {
        co_return base::fail(base::Error(
            fmt::format("failed to read runtime config {}", runtime_file.string()), text.error()));
    }
    auto value = base::yaml::parse(*text);
    if (!value) {
        co_return base::fail(
            base::Error(fmt::format("failed to parse runtime config {}", runtime_file.string()),
                        value.error()));
    }
    if (!runtime_file.has_parent_path())
        co_return base::fail("runtime config has no parent directory");
    auto bundle = generate::runtime_bundle::build_service_bundle(std::move(*value),
                                                                 runtime_file.parent_path());
    if (!bundle) co_return std::unexpected(bundle.error());

    RuntimeSpec prepared;
    prepared.yaml = base::yaml::to_string(bundle->config);
    if (!base::utf8::is_valid(prepared.yaml)) {
        co_return base::fail(base::Error("failed to serialize service runtime config",
                                         base::Error("the YAML text is not valid UTF-8")));
    }
    for (auto& a : bundle->assets)
        prepared.assets.push_back(ipc::RuntimeAsset{std::move(a.source), std::move(a.destination)});
    for (auto& p : bundle->remote_providers)
        prepared.remote_providers.push_back(
            ipc::RemoteProvider{std::move(p.destination), std::move(p.url)});
    prepared.core_path = base::utf8::lossy(core->native());
    co_return prepared;
}

base::Result<std::vector<RuntimeBundleProvider>> runtime_remote_providers(
    const config::config::RuntimeDraft& runtime, const fs::path& runtime_dir) {
    auto committed = runtime.committed();
    if (!committed || !committed->config) return std::vector<RuntimeBundleProvider>{};
    auto bundle = generate::runtime_bundle::build_service_bundle(
        base::YamlValue(*committed->config), runtime_dir);
    if (!bundle) return std::unexpected(bundle.error());
    return std::move(bundle->remote_providers);
}

}  // namespace core::service

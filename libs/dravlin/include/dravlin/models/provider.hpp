// Proxy providers (GET /providers/proxies) and the kinds every provider record shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/open_enum.hpp"
#include "dravlin/models/proxy.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

struct VehicleTypeTraits {
    enum class Kind { File, HTTP, Compatible, Inline, Other };
    static constexpr std::array<std::string_view, 4> names{"File", "HTTP", "Compatible", "Inline"};
};
using VehicleType = OpenEnum<VehicleTypeTraits>;

struct ProviderTypeTraits {
    enum class Kind { Proxy, Rule, Other };
    static constexpr std::array<std::string_view, 2> names{"Proxy", "Rule"};
};
using ProviderType = OpenEnum<ProviderTypeTraits>;

struct SubScriptionInfo {
    std::int64_t upload = 0;
    std::int64_t download = 0;
    std::int64_t total = 0;
    std::int64_t expire = 0;

    friend bool operator==(const SubScriptionInfo&, const SubScriptionInfo&) = default;
};

struct ProxyProvider {
    std::string name;
    ProviderType type;
    VehicleType vehicle_type;
    std::vector<Proxy> proxies;
    std::string test_url;
    std::string expected_status;
    std::optional<std::string> updated_at;
    std::optional<SubScriptionInfo> subscription_info;
    json::ExtraFields extra;

    friend bool operator==(const ProxyProvider&, const ProxyProvider&) = default;
};

struct ProxyProviders {
    json::KeyedMap<ProxyProvider> providers;
    friend bool operator==(const ProxyProviders&, const ProxyProviders&) = default;
};

// What the proxies page shows of a provider: read from the same reply with the same checks
// as `ProxyProvider`, so a malformed reply fails with the same text, but the members left
// out here are only checked, never kept.
struct ShownProxyProvider {
    VehicleType vehicle_type;
    std::vector<ShownNamedProxy> proxies;
    std::optional<std::string> updated_at;
    std::optional<SubScriptionInfo> subscription_info;
    json::ExtraFields extra;

    friend bool operator==(const ShownProxyProvider&, const ShownProxyProvider&) = default;
};

struct ShownProxyProviders {
    json::KeyedMap<ShownProxyProvider> providers;
    friend bool operator==(const ShownProxyProviders&, const ShownProxyProviders&) = default;
};

// At a value position: a JSON string, mapped to its kind or kept as text.
base::Result<VehicleType> read_vehicle_type(base::json::Reader& r);
base::Result<ProviderType> read_provider_type(base::json::Reader& r);
// Members "vehicleType" and "type" of the object being written.
void serialize_vehicle_type(json::Writer& w, const VehicleType& v);
void serialize_provider_type(json::Writer& w, const ProviderType& t);

// One provider value; the reader stands behind its "}" afterwards.
base::Result<ProxyProvider> read_proxy_provider(base::json::Reader& r);
void serialize_proxy_provider(json::Writer& w, const ProxyProvider& provider);

// Whole reply bodies and interface texts.
base::Result<ProxyProviders> read_proxy_providers(std::string_view body);
base::Result<ProxyProvider> read_proxy_provider_body(std::string_view body);
// The reply of GET /providers/proxies, refused exactly where `read_proxy_providers` is.
base::Result<ShownProxyProviders> read_shown_proxy_providers(std::string_view body);
std::string serialize_proxy_providers(const ProxyProviders& providers);
std::string write_proxy_provider(const ProxyProvider& provider);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<ProxyProvider>();
template <>
Shape shape_of<ProxyProviders>();

}  // namespace dravlin::models

#include "dravlin/models/provider.hpp"

#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;
using P = ProxyProvider;

constexpr std::array<Field<SubScriptionInfo>, 4> kSubFields{
    field<&SubScriptionInfo::upload, I64>("Upload", "Upload"),
    field<&SubScriptionInfo::download, I64>("Download", "Download"),
    field<&SubScriptionInfo::total, I64>("Total", "Total"),
    field<&SubScriptionInfo::expire, I64>("Expire", "Expire"),
};

struct SubCodec {
    static base::Status read(Reader& r, SubScriptionInfo& v) {
        auto x = read_struct(r, kSubFields, "struct SubScriptionInfo");
        if (!x) return fail(x.error());
        v = *x;
        return {};
    }
    static void write(Writer& w, const SubScriptionInfo& v) { write_struct(w, v, kSubFields); }
    static Shape shape() { return record_shape("SubScriptionInfo", kSubFields); }
};

struct TypeCodec {
    static base::Status read(Reader& r, ProviderType& v) {
        auto x = read_provider_type(r);
        if (!x) return fail(x.error());
        v = std::move(*x);
        return {};
    }
    static void write_member(Writer& w, std::string_view, const ProviderType& v) {
        serialize_provider_type(w, v);
    }
    static Shape shape() { return Enum::shape(); }
};

struct VehicleCodec {
    static base::Status read(Reader& r, VehicleType& v) {
        auto x = read_vehicle_type(r);
        if (!x) return fail(x.error());
        v = std::move(*x);
        return {};
    }
    static void write_member(Writer& w, std::string_view, const VehicleType& v) {
        serialize_vehicle_type(w, v);
    }
    static Shape shape() { return Enum::shape(); }
};

struct ProxiesCodec {
    static base::Status read(Reader& r, std::vector<Proxy>& v) {
        auto x = read_proxy_list(r);
        if (!x) return fail(x.error());
        v = std::move(*x);
        return {};
    }
    static void write_member(Writer& w, std::string_view, const std::vector<Proxy>& v) {
        serialize_proxy_list(w, v);
    }
    static Shape shape() { return Shape::wrap(Shape::Kind::List, shape_of<Proxy>()); }
};

constexpr std::array<Field<P>, 8> kFields{
    field<&P::name, Str>("name", "name"),
    field<&P::type, TypeCodec>("type", "type"),
    field<&P::vehicle_type, VehicleCodec>("vehicleType", "vehicleType"),
    field<&P::proxies, ProxiesCodec>("proxies", "proxies"),
    field<&P::test_url, Str>("testUrl", "testUrl"),
    field<&P::expected_status, Str>("expectedStatus", "expectedStatus"),
    field<&P::updated_at, Nullable<Str>>("updatedAt", "updatedAt"),
    field<&P::subscription_info, Nullable<SubCodec>>("subscriptionInfo", "subscriptionInfo"),
};

using ProviderCodec = Rec<read_proxy_provider, serialize_proxy_provider, shape_of<ProxyProvider>>;

constexpr std::array<Field<ProxyProviders>, 1> kProvidersFields{
    field<&ProxyProviders::providers, MapOf<ProviderCodec>>("providers", "providers"),
};

using SP = ShownProxyProvider;

struct ShownListCodec {
    static base::Status read(Reader& r, std::vector<ShownNamedProxy>& v) {
        return read_shown_proxy_list(r, v);
    }
    static void write_member(Writer&, std::string_view, const std::vector<ShownNamedProxy>&) {}
    static constexpr bool kNeverWritten = true;
};

// Key for key the table of the full record, in its order.
constexpr std::array<Field<SP>, 8> kShownProviderFields{
    unkept<SP, Str, std::string>("name"),
    unkept<SP, TypeCodec, ProviderType>("type"),
    field<&SP::vehicle_type, VehicleCodec>("vehicleType", "vehicleType"),
    field<&SP::proxies, ShownListCodec>("proxies", "proxies"),
    unkept<SP, Str, std::string>("testUrl"),
    unkept<SP, Str, std::string>("expectedStatus"),
    field<&SP::updated_at, Nullable<Str>>("updatedAt", "updatedAt"),
    field<&SP::subscription_info, Nullable<SubCodec>>("subscriptionInfo", "subscriptionInfo"),
};

// Read in place, with the full record's catch-all, so that it takes the same forms.
struct ShownProviderCodec {
    static base::Status read(Reader& r, SP& v) {
        return read_struct_into(r, v, kShownProviderFields, "struct ProxyProvider", &SP::extra);
    }
    static void write(Writer&, const SP&) {}
    static constexpr bool kNeverWritten = true;
};

struct ShownProviderMap : MapOf<ShownProviderCodec> {
    static constexpr bool kNeverWritten = true;
};

constexpr std::array<Field<ShownProxyProviders>, 1> kShownProvidersFields{
    field<&ShownProxyProviders::providers, ShownProviderMap>("providers", "providers"),
};

}  // namespace

template <>
Shape shape_of<ProxyProvider>() {
    return record_shape("ProxyProvider", kFields, true);
}
template <>
Shape shape_of<ProxyProviders>() {
    return record_shape("ProxyProviders", kProvidersFields);
}

base::Result<VehicleType> read_vehicle_type(base::json::Reader& r) {
    VehicleType v;
    if (auto s = Enum::read(r, v); !s) return fail(s.error());
    return v;
}

base::Result<ProviderType> read_provider_type(base::json::Reader& r) {
    ProviderType v;
    if (auto s = Enum::read(r, v); !s) return fail(s.error());
    return v;
}

void serialize_vehicle_type(json::Writer& w, const VehicleType& v) {
    w.key("vehicleType");
    w.string(v.name());
}

void serialize_provider_type(json::Writer& w, const ProviderType& t) {
    w.key("type");
    w.string(t.name());
}

base::Result<ProxyProvider> read_proxy_provider(base::json::Reader& r) {
    return read_struct(r, kFields, "struct ProxyProvider", &ProxyProvider::extra);
}

void serialize_proxy_provider(json::Writer& w, const ProxyProvider& provider) {
    write_struct(w, provider, kFields, &provider.extra);
}

base::Result<ProxyProviders> read_proxy_providers(std::string_view body) {
    return read_body<ProxyProviders>(
        body, [](Reader& r) { return read_struct(r, kProvidersFields, "struct ProxyProviders"); });
}

base::Result<ShownProxyProviders> read_shown_proxy_providers(std::string_view body) {
    return read_body<ShownProxyProviders>(body, [](Reader& r) {
        return read_struct(r, kShownProvidersFields, "struct ProxyProviders");
    });
}

base::Result<ProxyProvider> read_proxy_provider_body(std::string_view body) {
    return read_body<ProxyProvider>(body, [](Reader& r) { return read_proxy_provider(r); });
}

std::string serialize_proxy_providers(const ProxyProviders& providers) {
    Writer w;
    write_struct(w, providers, kProvidersFields);
    return w.take();
}

std::string write_proxy_provider(const ProxyProvider& provider) {
    Writer w;
    serialize_proxy_provider(w, provider);
    return w.take();
}

}  // namespace dravlin::models

#include "dravlin/models/connection.hpp"

#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;
using M = ConnectionMetaData;
using C = Connection;

constexpr std::array<Field<M>, 24> kMetaFields{
    field<&M::network, Enum>("network", "network"),
    field<&M::type, Enum>("type", "type"),
    field<&M::source_ip, Str>("sourceIP", "sourceIP"),
    field<&M::destination_ip, Str>("destinationIP", "destinationIP"),
    field<&M::source_geo_ip, Nullable<List<Str>>>("sourceGeoIP", "sourceGeoIP"),
    field<&M::destination_geo_ip, Nullable<List<Str>>>("destinationGeoIP", "destinationGeoIP"),
    field<&M::source_ip_asn, Str>("sourceIPASN", "sourceIPASN"),
    field<&M::destination_ip_asn, Str>("destinationIPASN", "destinationIPASN"),
    field<&M::source_port, Str>("sourcePort", "sourcePort"),
    field<&M::destination_port, Str>("destinationPort", "destinationPort"),
    field<&M::inbound_ip, Str>("inboundIP", "inboundIP"),
    field<&M::inbound_port, Str>("inboundPort", "inboundPort"),
    field<&M::inbound_name, Str>("inboundName", "inboundName"),
    field<&M::inbound_user, Str>("inboundUser", "inboundUser"),
    field<&M::host, Str>("host", "host"),
    field<&M::dns_mode, Enum>("dnsMode", "dnsMode"),
    field<&M::uid, U32>("uid", "uid"),
    field<&M::process, Str>("process", "process"),
    field<&M::process_path, Str>("processPath", "processPath"),
    field<&M::special_proxy, Str>("specialProxy", "specialProxy"),
    field<&M::special_rules, Str>("specialRules", "specialRules"),
    field<&M::remote_destination, Str>("remoteDestination", "remoteDestination"),
    field<&M::dscp, U8>("dscp", "dscp"),
    field<&M::sniff_host, Str>("sniffHost", "sniffHost"),
};

base::Status read_metadata_into(Reader& r, M& m) {
    return read_struct_into(r, m, kMetaFields, "struct ConnectionMetaData", &M::extra_fields);
}

Shape metadata_shape() {
    return record_shape("ConnectionMetaData", kMetaFields, true);
}
using MetaCodec = Into<read_metadata_into, serialize_connection_metadata, metadata_shape>;

constexpr std::array<Field<C>, 9> kConnFields{
    field<&C::id, Str>("id", "id"),
    field<&C::metadata, MetaCodec>("metadata", "metadata"),
    field<&C::upload, U64>("upload", "upload"),
    field<&C::download, U64>("download", "download"),
    field<&C::start, Str>("start", "start"),
    field<&C::chains, List<Str>>("chains", "chains"),
    field<&C::provider_chains, Nullable<List<Str>>>("providerChains", "providerChains"),
    field<&C::rule, Str>("rule", "rule"),
    field<&C::rule_payload, Str>("rulePayload", "rulePayload"),
};

base::Status read_connection(Reader& r, Connection& c) {
    return read_struct_into(r, c, kConnFields, "struct Connection", &Connection::extra_fields);
}
void write_connection(Writer& w, const Connection& c) {
    write_struct(w, c, kConnFields, &c.extra_fields);
}
Shape connection_shape() {
    return record_shape("Connection", kConnFields, true);
}

constexpr std::array<Field<Connections>, 4> kFields{
    field<&Connections::download_total, U64>("downloadTotal", "downloadTotal"),
    field<&Connections::upload_total, U64>("uploadTotal", "uploadTotal"),
    field<&Connections::connections,
          Nullable<List<Into<read_connection, write_connection, connection_shape>>>>("connections",
                                                                                     "connections"),
    field<&Connections::memory, U64>("memory", "memory"),
};

}  // namespace

template <>
Shape shape_of<Connections>() {
    return record_shape("Connections", kFields, true);
}

base::Result<ConnectionMetaData> read_connection_metadata(base::json::Reader& r) {
    ConnectionMetaData m{};
    if (auto s = read_metadata_into(r, m); !s) return fail(s.error());
    return m;
}

void serialize_connection_metadata(json::Writer& w, const ConnectionMetaData& metadata) {
    write_struct(w, metadata, kMetaFields, &metadata.extra_fields);
}

base::Result<Connections> read_connections(std::string_view body) {
    return read_body<Connections>(body, [](Reader& r) {
        return read_struct(r, kFields, "struct Connections", &Connections::extra_fields);
    });
}

std::string serialize_connections(const Connections& connections) {
    Writer w;
    write_struct(w, connections, kFields, &connections.extra_fields);
    return w.take();
}

}  // namespace dravlin::models

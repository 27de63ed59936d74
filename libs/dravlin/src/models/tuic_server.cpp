#include "dravlin/models/tuic_server.hpp"

#include "pieces_codecs.hpp"
#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;
using T = TuicServer;

struct BrutalCodec {
    static base::Status read(Reader& r, std::optional<BrutalOption>& v) {
        return assign(read_brutal_option(r), v);
    }
    static bool present(const std::optional<BrutalOption>& v) { return v.has_value(); }
    static void write(Writer& w, const std::optional<BrutalOption>& v) {
        write_brutal_option(w, *v);
    }
    static Shape shape() { return Shape::wrap(Shape::Kind::Omitted, shape_of<BrutalOption>()); }
};

constexpr std::array<Field<MuxOption>, 2> kMuxFields{
    field<&MuxOption::padding, Opt<Bool>>("padding", "padding"),
    field<&MuxOption::brutal, BrutalCodec>("brutal", "brutal"),
};

struct MuxCodec {
    static base::Status read(Reader& r, std::optional<MuxOption>& v) {
        auto null = r.take_null();
        if (!null) return fail(null.error());
        if (*null) {
            v.reset();
            return {};
        }
        auto mux = read_struct(r, kMuxFields, "struct MuxOption");
        if (!mux) return fail(mux.error());
        v = std::move(*mux);
        return {};
    }
    static bool present(const std::optional<MuxOption>& v) { return v.has_value(); }
    static void write(Writer& w, const std::optional<MuxOption>& v) {
        write_struct(w, *v, kMuxFields);
    }
    static Shape shape() {
        return Shape::wrap(Shape::Kind::Omitted, record_shape("MuxOption", kMuxFields));
    }
};

constexpr std::array<Field<T>, 18> kFields{
    field<&T::enable, Bool>("enable", "enable"),
    field<&T::listen, Str>("listen", "listen"),
    field<&T::token, Opt<List<Str>>>("token", "token"),
    field<&T::users, Opt<MapOf<Str>>>("users", "users"),
    field<&T::client_auth_type, Opt<Str>>("client-auth-type", "clientAuthType"),
    field<&T::client_auth_cert, Opt<Str>>("client-auth-cert", "clientAuthCert"),
    field<&T::certificate, Str>("certificate", "certificate"),
    field<&T::private_key, Str>("private-key", "privateKey"),
    field<&T::ech_key, Str>("ech-key", "echKey"),
    field<&T::congestion_controller, Opt<Str>>("congestion-controller", "congestionController"),
    field<&T::max_idle_time, OptIndexPiece>("max-idle-time", "maxIdleTime"),
    field<&T::authentication_timeout, OptIndexPiece>("authentication-timeout",
                                                     "authenticationTimeout"),
    field<&T::alpn, Opt<List<Str>>>("alpn", "alpn"),
    field<&T::max_udp_relay_packet_size, OptIndexPiece>("max-udp-relay-packet-size",
                                                        "maxUdpRelayPacketSize"),
    field<&T::max_datagram_frame_size, OptIndexPiece>("max-datagram-frame-size",
                                                      "maxDatagramFrameSize"),
    field<&T::cwnd, OptIndexPiece>("cwnd", "cwnd"),
    field<&T::bbr_profile, Opt<Str>>("bbr-profile", "bbrProfile"),
    field<&T::mux_option, MuxCodec>("mux-option", "muxOption"),
};

}  // namespace

template <>
Shape shape_of<TuicServer>() {
    return record_shape("TuicServer", kFields, true);
}

base::Result<TuicServer> read_tuic_server(base::json::Reader& r) {
    TuicServer tuic;
    if (auto s = read_members(r, tuic, kFields, &tuic.extra); !s) return fail(s.error());
    return tuic;
}

void write_tuic_server(json::Writer& w, const TuicServer& tuic) {
    write_struct(w, tuic, kFields, &tuic.extra);
}

}  // namespace dravlin::models

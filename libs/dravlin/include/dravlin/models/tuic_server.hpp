// The "tuic-server" section of the core's running configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/config_pieces.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

struct MuxOption {
    std::optional<bool> padding;
    std::optional<BrutalOption> brutal;

    friend bool operator==(const MuxOption&, const MuxOption&) = default;
};

struct TuicServer {
    bool enable = false;
    std::string listen;
    std::optional<std::vector<std::string>> token;
    std::optional<json::KeyedMap<std::string>> users;
    std::optional<std::string> client_auth_type;
    std::optional<std::string> client_auth_cert;
    std::string certificate;
    std::string private_key;
    std::string ech_key;
    std::optional<std::string> congestion_controller;
    std::optional<std::int64_t> max_idle_time;
    std::optional<std::int64_t> authentication_timeout;
    std::optional<std::vector<std::string>> alpn;
    std::optional<std::int64_t> max_udp_relay_packet_size;
    std::optional<std::int64_t> max_datagram_frame_size;
    std::optional<std::int64_t> cwnd;
    std::optional<std::string> bbr_profile;
    std::optional<MuxOption> mux_option;
    json::ExtraFields extra;

    friend bool operator==(const TuicServer&, const TuicServer&) = default;
};

// Inside the section's "{" (nesting level already taken); stops before "}".
base::Result<TuicServer> read_tuic_server(base::json::Reader& r);
void write_tuic_server(json::Writer& w, const TuicServer& tuic);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<TuicServer>();

}  // namespace dravlin::models

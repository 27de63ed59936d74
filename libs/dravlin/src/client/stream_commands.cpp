#include <array>

#include "dravlin/client/streams.hpp"

namespace dravlin::commands {

namespace asio = boost::asio;
using mihomo::QueryPairs;
using mihomo::ReaderKind;

namespace {

constexpr auto kLevelTexts = std::to_array<std::string_view>(
    {"DEBUG", "INFO", "WARNING", "ERROR", "SILENT", "debug", "info", "warning", "error", "silent"});

std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
    return json_quote(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

// `path` names a route literal.
asio::awaitable<Answer> open(std::shared_ptr<Mihomo> state, const char* path,
                             std::optional<QueryPairs> query, std::shared_ptr<Channel> ch,
                             ReaderKind kind) {
    std::string route(path);
    auto id = co_await mihomo::open_stream(*state, std::move(route), std::move(query),
                                           std::move(ch), kind);
    if (!id) co_return std::unexpected(id.error().to_json());
    co_return serialize_ws_id(*id);
}

}  // namespace

std::expected<LogLevel, std::string> parse_log_level(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        for (std::size_t i = 0; i < kLevelTexts.size(); ++i) {
            if (text == kLevelTexts[i]) return static_cast<LogLevel>(i % 5);
        }
        std::string expected;
        for (std::size_t i = 0; i < kLevelTexts.size(); ++i) {
            expected += fmt::format("{}`{}`",
                                    i == 0                        ? ""
                                    : i + 1 == kLevelTexts.size() ? " or "
                                                                  : ", ",
                                    kLevelTexts[i]);
        }
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected one of {}", text, expected));
    }
    return std::unexpected(fmt::format("invalid type: {}, expected a string",
                                       value.is_null() ? "null" : value.type_name()));
}

std::string_view query_text(LogLevel level) {
    return kLevelTexts[5 + static_cast<std::size_t>(level)];
}

std::span<const std::string_view> log_level_texts() {
    return kLevelTexts;
}

std::string serialize_ws_id(const Uuid& id) {
    return "\"" + id.to_string() + "\"";
}

asio::awaitable<Answer> ws_traffic(std::shared_ptr<Mihomo> state, std::shared_ptr<Channel> ch) {
    return open(std::move(state), "/traffic", std::nullopt, std::move(ch), ReaderKind::Plain);
}
asio::awaitable<Answer> ws_memory(std::shared_ptr<Mihomo> state, std::shared_ptr<Channel> ch) {
    return open(std::move(state), "/memory", std::nullopt, std::move(ch), ReaderKind::Plain);
}
asio::awaitable<Answer> ws_connections(std::shared_ptr<Mihomo> state, std::shared_ptr<Channel> ch) {
    return open(std::move(state), "/connections", std::nullopt, std::move(ch), ReaderKind::Plain);
}
asio::awaitable<Answer> ws_connections_count(std::shared_ptr<Mihomo> state,
                                             std::shared_ptr<Channel> ch) {
    return open(std::move(state), "/connections", std::nullopt, std::move(ch), ReaderKind::Count);
}

asio::awaitable<Answer> ws_logs(std::shared_ptr<Mihomo> state, nlohmann::ordered_json args,
                                std::shared_ptr<Channel> ch) {
    if (!args.is_object() || !args.contains("level")) {
        co_return std::unexpected(arg_error("ws_logs", "level", "missing required key level"));
    }
    auto level = parse_log_level(args["level"]);
    if (!level) co_return std::unexpected(arg_error("ws_logs", "level", level.error()));
    QueryPairs q = {{"level", std::string(query_text(*level))}};
    co_return co_await open(std::move(state), "/logs", std::move(q), std::move(ch),
                            ReaderKind::Plain);
}

asio::awaitable<Answer> ws_disconnect(std::shared_ptr<Mihomo> state, nlohmann::ordered_json args) {
    if (!args.is_object() || !args.contains("id")) {
        co_return std::unexpected(arg_error("ws_disconnect", "id", "missing required key id"));
    }
    const auto& idv = args["id"];
    if (!idv.is_string()) {
        co_return std::unexpected(
            arg_error("ws_disconnect", "id", "invalid type, expected a UUID string"));
    }
    auto id = Uuid::parse(idv.get<std::string>());
    if (!id) co_return std::unexpected(arg_error("ws_disconnect", "id", "invalid UUID"));
    std::optional<std::uint64_t> force;
    if (args.contains("forceTimeout") && !args["forceTimeout"].is_null()) {
        const auto& f = args["forceTimeout"];
        if (!f.is_number_unsigned() && !(f.is_number_integer() && f.get<std::int64_t>() >= 0)) {
            co_return std::unexpected(
                arg_error("ws_disconnect", "forceTimeout", "invalid value, expected u64"));
        }
        force = f.get<std::uint64_t>();
    }
    auto r = co_await mihomo::disconnect(*state, *id, force);
    if (!r) co_return std::unexpected(r.error().to_json());
    co_return std::string("null");
}

Answer clear_all_ws_connections(Mihomo& state) {
    (void)mihomo::clear_all_ws_connections(state);
    return std::string("null");
}

}  // namespace dravlin::commands

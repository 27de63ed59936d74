#include "ipc/handler.hpp"

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "base/inline_resume.hpp"
#include "logging/log.hpp"

namespace ipc {

namespace asio = boost::asio;

std::string camel_case(std::string_view snake) {
    std::string out;
    bool upper = false;
    for (char ch : snake) {
        if (ch == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
        upper = false;
    }
    return out;
}

std::string argument_error(std::string_view command, std::string_view key,
                           const base::Error& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason.message());
}

std::string missing_context(std::string_view command) {
    return fmt::format("command `{}` was not given the components it runs on", command);
}

base::Error invalid_type(const JsonValue& v, std::string_view expected) {
    std::string what;
    switch (v.type()) {
        case JsonValue::value_t::null:
            what = "null";
            break;
        case JsonValue::value_t::boolean:
            what = fmt::format("boolean `{}`", v.get<bool>());
            break;
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned:
            what = fmt::format("integer `{}`", v.dump());
            break;
        case JsonValue::value_t::number_float:
            what = fmt::format("floating point `{}`", v.dump());
            break;
        case JsonValue::value_t::string:
            what = fmt::format("string {}", v.dump());
            break;
        case JsonValue::value_t::array:
            what = "sequence";
            break;
        case JsonValue::value_t::object:
            what = "map";
            break;
        default:
            what = "bytes";
            break;
    }
    return base::Error(fmt::format("invalid type: {}, expected {}", what, expected));
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.try_emplace(rows_[i].name, i);
}

const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &rows_[it->second];
}

namespace {

void mark_call(const CommandRow& row) {
    logging::Span handler("ipc::request::handler");
    PLOG_DEBUG("app_lib::ipc", "cmd={} kind={} is_internal=false", row.name,
               row.kind == Kind::Sync ? "sync" : "async");
}

asio::awaitable<void> run_task(const CommandRow* row, Contexts contexts, Call call) {
    // No span here: a thread's span would not follow the task across workers.
    // A body that never waits would cost its strand one more turn for each call.
    co_await base::resume_in_place();
    InvokeResult answer;
    // The body's value, which can be large, is freed once the answer is on its way.
    std::shared_ptr<void> value;
    try {
        answer = co_await row->run_async(contexts, std::move(call.message), value);
    } catch (const std::exception& e) {
        // A detached task must not take the runtime down; the page still gets its answer.
        answer = std::unexpected(JsonValue(e.what()));
    }
    call.resolver(std::move(answer));
}

}  // namespace

bool dispatch(const CommandTable& table, Call call, asio::any_io_executor executor,
              const Contexts& contexts) {
    const CommandRow* row = table.find(call.message.command);
    if (row == nullptr) return false;
    mark_call(*row);
    if (row->kind == Kind::Sync) {
        InvokeResult answer;
        {
            logging::Span run("ipc::request::run");
            try {
                answer = row->run_sync(contexts, call.message);
            } catch (const std::exception& e) {
                answer = std::unexpected(JsonValue(e.what()));
            }
        }
        call.resolver(std::move(answer));
        return true;
    }
    // A strand of its own: a command's coroutine, both sides of an `a || b` race included,
    // never runs on two worker threads at once.
    asio::co_spawn(asio::make_strand(executor), run_task(row, contexts, std::move(call)),
                   asio::detached);
    return true;
}

bool invoke_handler(Call call, asio::any_io_executor executor, const Contexts& contexts) {
    return dispatch(command_table(), std::move(call), std::move(executor), contexts);
}

std::vector<CommandSignature> collect_command_signatures(const CommandTable& table,
                                                         TypeCollection& c) {
    std::vector<CommandSignature> out;
    out.reserve(table.rows().size());
    for (const auto& row : table.rows()) out.push_back(row.signature(c));
    return out;
}

base::Result<CommandRegistry> build_command_registry(
    const CommandTable& table, Dispatcher dispatcher,
    const std::function<base::Status(TypeCollection&)>& extra_types,
    const std::function<void(TypeCollection&)>& late_types) {
    CommandRegistry registry;
    if (extra_types) {
        if (auto st = extra_types(registry.collection); !st) return std::unexpected(st.error());
    }
    registry.dispatcher = std::make_shared<const Dispatcher>(std::move(dispatcher));
    registry.signatures = collect_command_signatures(table, registry.collection);
    std::set<std::string_view> seen;
    for (const auto& s : registry.signatures) {
        if (!seen.insert(s.name).second)
            return base::failf(
                "Command '{}' is registered multiple times. Remove the duplicate registration.",
                s.name);
    }
    if (late_types) late_types(registry.collection);
    return registry;
}

}  // namespace ipc

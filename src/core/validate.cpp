#include "core/validate.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "core/manager/env.hpp"
#include "core/notify/handle.hpp"
#include "core/validate_script.hpp"
#include "draft/notify.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "platform/process_sidecar.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace core::validate {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string_view kind_name(ValidationErrorKind k) {
    switch (k) {
        case ValidationErrorKind::FileMissing:
            return "fileMissing";
        case ValidationErrorKind::FileRead:
            return "fileRead";
        case ValidationErrorKind::YamlSyntax:
            return "yamlSyntax";
        case ValidationErrorKind::YamlMapping:
            return "yamlMapping";
        case ValidationErrorKind::ScriptSyntax:
            return "scriptSyntax";
        case ValidationErrorKind::ScriptMissingMain:
            return "scriptMissingMain";
        case ValidationErrorKind::CoreRejected:
            return "coreRejected";
        case ValidationErrorKind::ProcessTerminated:
            return "processTerminated";
        case ValidationErrorKind::Timeout:
            return "timeout";
    }
    return "coreRejected";
}

constexpr ValidationErrorKind kAllKinds[] = {
    ValidationErrorKind::FileMissing,  ValidationErrorKind::FileRead,
    ValidationErrorKind::YamlSyntax,   ValidationErrorKind::YamlMapping,
    ValidationErrorKind::ScriptSyntax, ValidationErrorKind::ScriptMissingMain,
    ValidationErrorKind::CoreRejected, ValidationErrorKind::ProcessTerminated,
    ValidationErrorKind::Timeout,
};

constexpr std::string_view kGeoFiles[] = {"Country.mmdb", "ASN.mmdb",     "geoip.dat",
                                          "geosite.dat",  "geoip.metadb", "GeoSite.dat"};

struct InProgressGuard {
    std::atomic<bool>& flag;
    ~InProgressGuard() { flag.store(false); }
};

// FNV-1a: only equality within one run matters.
struct Fingerprint {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(std::string_view b) {
        for (unsigned char c : b) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
    }
    void byte(unsigned char c) { bytes(std::string_view(reinterpret_cast<const char*>(&c), 1)); }
    void u64(std::uint64_t v) {
        bytes(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
    }
    void file(const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            byte(0);
            return;
        }
        u64(static_cast<std::uint64_t>(st.st_size));
        u64(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
        u64(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    }
};

std::uint64_t fingerprint(std::string_view text, const platform::sidecar::SearchDir& dir,
                          std::string_view core) {
    Fingerprint f;
    f.bytes(text);
    f.byte(0xFF);
    f.bytes(core);
    f.byte(0xFF);
    if (dir) f.file(*dir / std::string(core));
    if (auto home = utils::dirs::app_home_dir()) {
        for (auto name : kGeoFiles) f.file(*home / std::string(name));
    }
    return f.h;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

std::string as_text(const std::string& bytes) {
    return base::utf8::is_valid(bytes) ? bytes : std::string();
}

// One log line of the core in logrus text form (key=value pairs, a value bare or quoted as
// Go quotes it): its level and message, or none for any other line.
struct LogLine {
    std::string level;
    std::string msg;
};

// A Go-quoted value starting at s[i] == '"'; moves i past the closing quote.
std::optional<std::string> unquote(std::string_view s, std::size_t& i) {
    std::string out;
    const auto hex = [&](std::size_t from, std::size_t n) -> std::optional<std::uint32_t> {
        if (from + n > s.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = from; k < from + n; ++k) {
            const char c = s[k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    };
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'x': {
                auto v = hex(i + 1, 2);
                if (!v) return std::nullopt;
                out += static_cast<char>(*v);
                i += 2;
                break;
            }
            case 'u':
            case 'U': {
                const std::size_t n = s[i] == 'u' ? 4 : 8;
                auto v = hex(i + 1, n);
                if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
                base::utf8::append(out, static_cast<char32_t>(*v));
                i += n;
                break;
            }
            default:
                // \" \\ and the rarer escapes stand for themselves here.
                out += s[i];
        }
    }
    return std::nullopt;
}

std::optional<LogLine> read_log_line(std::string_view line) {
    LogLine parsed;
    bool leveled = false;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos || eq == i) return std::nullopt;
        const std::string_view key = line.substr(i, eq - i);
        if (key.find_first_of(" \"") != std::string_view::npos) return std::nullopt;
        i = eq + 1;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            auto v = unquote(line, i);
            if (!v || (i < line.size() && line[i] != ' ')) return std::nullopt;
            value = std::move(*v);
        } else {
            const std::size_t end = std::min(line.find(' ', i), line.size());
            value = std::string(line.substr(i, end - i));
            i = end;
        }
        if (key == "level") {
            parsed.level = std::move(value);
            leveled = true;
        } else if (key == "msg") {
            parsed.msg = std::move(value);
        }
    }
    if (!leveled) return std::nullopt;
    return parsed;
}

// The text with each placeholder replaced in one pass, so a value holding a placeholder's
// name stays as it is.
std::string fill_placeholders(
    std::string_view text,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [name, value] : values) {
            if (text.substr(i).starts_with(name)) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

base::Result<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::fail(base::os_error(fmt::format("failed to open {}", path), errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (!base::utf8::is_valid(s)) return base::fail("stream did not contain valid UTF-8");
    return s;
}

asio::awaitable<ValidationOutcome> yaml_syntax_check(const std::string& path) {
    TLOG_INFO(Validate, "开始检查文件: {}", path);
    auto text = read_text(path);
    if (!text) {
        auto msg = fmt::format("Failed to read file: {:#}", text.error());
        TLOG_ERROR(Validate, "Failed to read file {}: {:#}", path, text.error());
        co_return ValidationOutcome::invalid(classify_error(msg), msg);
    }
    TLOG_INFO(Validate, "进行YAML语法检查");
    auto parsed = base::yaml::parse(*text);
    if (!parsed) {
        auto msg = fmt::format("YAML syntax error: {:#}", parsed.error());
        TLOG_ERROR(Validate, "YAML syntax error in {}: {:#}", path, parsed.error());
        co_return ValidationOutcome::invalid(classify_error(msg), msg);
    }
    TLOG_INFO(Validate, "YAML语法检查通过");
    co_return ValidationOutcome::valid();
}

struct ScriptRun {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> detail;
    draft::Notify notify;
    asio::awaitable<std::optional<std::string>> join() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (done) co_return detail;
            }
            co_await notify.async_wait(asio::use_awaitable);
        }
    }
};

asio::awaitable<void> run_checker(ScriptChecker& checker, std::string text,
                                  std::shared_ptr<ScriptRun> run) {
    auto job = [checker = &checker,
                text = std::move(text)]() mutable -> std::optional<std::string> {
        try {
            return checker->check(std::move(text));
        } catch (const std::exception& ex) {
            return fmt::format("syntax check task failed: {}", ex.what());
        }
    };
    auto result = co_await base::spawn_blocking(std::move(job));
    {
        std::lock_guard lock(run->mutex);
        run->done = true;
        run->detail = std::move(result);
    }
    run->notify.notify_one();
}

asio::awaitable<ValidationOutcome> script_check(ScriptChecker& checker, const std::string& path) {
    TLOG_INFO(Validate, "检测到脚本文件，使用JavaScript验证: {}", path);
    auto text = read_text(path);
    if (!text) {
        auto msg = fmt::format("Failed to read script file: {:#}", text.error());
        TLOG_WARN(Validate, "Failed to read script file {}: {:#}", path, text.error());
        co_return ValidationOutcome::invalid(classify_error(msg), msg);
    }
    TLOG_DEBUG(Validate, "验证脚本文件: {}", path);
    const bool has_main = contains(*text, "function main") || contains(*text, "const main") ||
                          contains(*text, "let main");
    std::optional<std::string> detail;
    {
        auto shared = std::make_shared<ScriptRun>();
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, run_checker(checker, *text, shared), asio::detached);
        auto waited = co_await (shared->join() || base::sleep_for(kScriptCheckLimit));
        // An evaluation that outlives the wait keeps its pool thread; its result is dropped.
        detail = waited.index() == 1 ? std::optional<std::string>("syntax check timed out")
                                     : std::get<0>(waited);
    }
    if (detail) {
        auto msg = fmt::format("Script syntax error: {}", *detail);
        TLOG_WARN(Validate, "Script syntax error in {}: {}", path, *detail);
        co_return ValidationOutcome::invalid(classify_error(msg), msg);
    }
    TLOG_DEBUG(Validate, "脚本语法验证通过: {}", path);
    if (has_main) co_return ValidationOutcome::valid();
    TLOG_WARN(Validate, "脚本缺少main函数: {}", path);
    const std::string m = "Script must contain a main function";
    co_return ValidationOutcome::invalid(classify_error(m), m);
}

enum class FileType { Core, Script };

FileType detect_type(const std::string& path) {
    const auto name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        const std::string ext = base::text::ascii_lower(name.substr(dot + 1));
        if (ext == "yaml" || ext == "yml") return FileType::Core;
        if (ext == "js") return FileType::Script;
    }
    auto text = read_text(path);
    if (!text) {
        TLOG_WARN(Validate, "无法读取文件以检测类型: {}, 错误: {:#}", path, text.error());
        auto e = fmt::format("Failed to read file to detect type: {:#}", text.error());
        TLOG_WARN(Validate, "无法确定文件类型: {}, 错误: {}", path, e);
        return FileType::Core;
    }
    const std::string& t = *text;
    auto lines_with = [&](std::string_view needle, bool trimmed_prefix) {
        std::size_t n = 0;
        std::istringstream in(t);
        std::string line;
        while (std::getline(in, line)) {
            if (trimmed_prefix) {
                auto b = line.find_first_not_of(" \t\r\v\f");
                if (b != std::string::npos && std::string_view(line).substr(b).starts_with(needle))
                    ++n;
            } else if (contains(line, needle)) {
                ++n;
            }
        }
        return n;
    };
    const bool yaml =
        contains(t, ": ") || contains(t, "#") || contains(t, "---") || lines_with("- ", true) > 0;
    bool script = false;
    for (auto s : {"function ", "const ", "let ", "var ", "//", "/*", "*/", "export ", "import "})
        script |= contains(t, s);
    if (yaml && !script) return FileType::Core;
    if (script && !yaml) return FileType::Script;
    if (yaml && script) {
        if (contains(t, "function main") || contains(t, "module.exports") ||
            contains(t, "export default")) {
            return FileType::Script;
        }
        if (lines_with(": ", false) >= 3) return FileType::Core;
    }
    TLOG_DEBUG(Validate, "无法确定文件类型，默认当作YAML处理: {}", path);
    return FileType::Core;
}

}  // namespace

std::optional<std::string> InterpreterCheck::check(std::string script) {
    auto r = check_script_syntax(std::move(script));
    if (r) return std::nullopt;
    return std::move(r.error());
}

std::string ValidationOutcome::text() const {
    switch (status) {
        case Status::Valid:
            return "configuration is valid";
        case Status::Invalid:
            return message;
        case Status::Skipped:
            return fmt::format(
                "Configuration validation skipped: {}",
                reason == ValidationSkipReason::Exiting ? "application is exiting" : "debounced");
        case Status::Busy:
            return "Configuration validation is already running";
    }
    return message;
}

nlohmann::ordered_json ValidationOutcome::to_json() const {
    switch (status) {
        case Status::Valid:
            return {{"status", "valid"}};
        case Status::Invalid:
            return {{"status", "invalid"},
                    {"kind", std::string(kind_name(kind))},
                    {"message", message}};
        case Status::Skipped:
            return {{"status", "skipped"},
                    {"reason", reason == ValidationSkipReason::Exiting ? "exiting" : "debounced"}};
        case Status::Busy:
            return {{"status", "busy"}};
    }
    return {};
}

base::Result<ValidationOutcome> ValidationOutcome::from_json(const nlohmann::ordered_json& j) {
    if (!j.is_object() || !j.contains("status") || !j["status"].is_string()) {
        return base::fail("validation outcome without a status");
    }
    auto s = j["status"].get<std::string>();
    if (s == "valid") return valid();
    if (s == "busy") return busy();
    if (s == "skipped") {
        auto r = j.value("reason", std::string());
        if (r == "exiting") return skipped(ValidationSkipReason::Exiting);
        if (r == "debounced") return skipped(ValidationSkipReason::Debounced);
        return base::failf("unknown skip reason {:?}", r);
    }
    if (s == "invalid") {
        auto k = j.value("kind", std::string());
        if (!j.contains("message") || !j["message"].is_string())
            return base::fail("invalid outcome without a message");
        for (auto kind : kAllKinds) {
            if (kind_name(kind) == k) return invalid(kind, j["message"].get<std::string>());
        }
        return base::failf("unknown validation error kind {:?}", k);
    }
    return base::failf("unknown validation status {:?}", s);
}

bool ValidationOutcome::operator==(const ValidationOutcome& o) const {
    return to_json() == o.to_json();
}

ValidationErrorKind classify_error(std::string_view text) {
    const std::string lower = base::text::ascii_lower(text);
    static constexpr std::pair<std::string_view, ValidationErrorKind> table[] = {
        // First: the text goes on with the core's own output, which may hold any of the rest.
        {"the core is not running", ValidationErrorKind::ProcessTerminated},
        {"file not found", ValidationErrorKind::FileMissing},
        {"failed to read", ValidationErrorKind::FileRead},
        {"无法读取", ValidationErrorKind::FileRead},
        {"script must contain a main function", ValidationErrorKind::ScriptMissingMain},
        {"script syntax error", ValidationErrorKind::ScriptSyntax},
        {"mapping values are not allowed", ValidationErrorKind::YamlMapping},
        {"failed to transform to yaml mapping", ValidationErrorKind::YamlMapping},
        {"failed to apply merge", ValidationErrorKind::YamlMapping},
        {"yaml syntax error", ValidationErrorKind::YamlSyntax},
        {"did not find expected key", ValidationErrorKind::YamlSyntax},
        {"timeout", ValidationErrorKind::Timeout},
        {"超时", ValidationErrorKind::Timeout},
        // No word of the core's output makes a process ended by a signal: a proxy may be
        // named "unterminated-node". The run itself tells (run_core_test).
    };
    for (auto& [needle, kind] : table) {
        if (contains(lower, needle)) return kind;
    }
    return ValidationErrorKind::CoreRejected;
}

std::optional<std::string> core_test_message(std::string_view out, std::string_view err) {
    std::vector<std::string> errors;
    std::vector<std::string> plain;
    for (std::string_view stream : {out, err}) {
        std::size_t start = 0;
        while (start < stream.size()) {
            std::size_t end = stream.find('\n', start);
            if (end == std::string_view::npos) end = stream.size();
            const std::string_view line = base::text::trim_ascii(stream.substr(start, end - start));
            start = end + 1;
            if (line.empty()) continue;
            if (auto log = read_log_line(line)) {
                if ((log->level == "error" || log->level == "fatal") && !log->msg.empty())
                    errors.push_back(std::move(log->msg));
            } else {
                plain.emplace_back(line);
            }
        }
    }
    const auto& shown = errors.empty() ? plain : errors;
    if (shown.empty()) return std::nullopt;
    std::string text = shown.front();
    for (std::size_t k = 1; k < shown.size(); ++k) text += "\n" + shown[k];
    return text;
}

std::optional<CorePanic> read_core_panic(std::string_view output) {
    constexpr std::string_view head = "panic: ";
    std::size_t at = output.starts_with(head) ? 0 : output.find("\npanic: ");
    if (at == std::string_view::npos) return std::nullopt;
    if (at != 0 || !output.starts_with(head)) ++at;
    std::string_view text = output.substr(at + head.size());
    // The value ends where the runtime starts the trace.
    for (std::string_view mark : {"\ngoroutine ", "\n[signal "})
        text = text.substr(0, text.find(mark));
    text = base::text::trim_ascii(text);
    CorePanic panic{std::string(text), std::nullopt, {}};
    constexpr std::string_view compile = "regexp2: Compile(";
    if (!text.starts_with(compile)) return panic;
    std::string_view rest = text.substr(compile.size());
    std::string pattern;
    std::size_t i = 0;
    if (rest.starts_with('`')) {
        const std::size_t close = rest.find('`', 1);
        if (close == std::string_view::npos) return panic;
        pattern = std::string(rest.substr(1, close - 1));
        i = close + 1;
    } else if (rest.starts_with('"')) {
        auto quoted = unquote(rest, i);
        if (!quoted) return panic;
        pattern = std::move(*quoted);
    } else {
        return panic;
    }
    if (!rest.substr(i).starts_with("): ")) return panic;
    std::string_view reason = rest.substr(i + 3);
    if (reason.starts_with("error parsing regexp: ")) reason.remove_prefix(22);
    const std::string tail = " in `" + pattern + "`";
    if (reason.ends_with(tail)) reason.remove_suffix(tail.size());
    panic.reason = std::string(reason);
    panic.pattern = std::move(pattern);
    return panic;
}

std::string core_panic_message(const CorePanic& panic, std::string_view profile) {
    if (!panic.pattern) return panic.text;
    const std::string text = tarnwick_i18n::translate(
        profile.empty() ? "core.groupFilter.inConfiguration" : "core.groupFilter.inProfile");
    return fill_placeholders(
        text, {{"{profile}", profile}, {"{pattern}", *panic.pattern}, {"{reason}", panic.reason}});
}

base::Error validation_command_error(std::string_view core, const base::Error& e) {
    return base::Error(
        fmt::format("failed to build validation command for core {}: {:#}", core, e));
}

base::Error validation_run_error(std::string_view core, std::string_view config,
                                 std::string_view data_dir, const base::Error& e) {
    return base::Error(
        fmt::format("failed to run validation core {} for config {} in data directory {}: {:#}",
                    core, config, data_dir, e));
}

asio::awaitable<base::Result<ValidationOutcome>> run_core_test(
    const notify::handle::Handle& notices, platform::sidecar::SearchDir dir, std::string core,
    std::string path, std::string profile) {
    if (notices.is_exiting()) {
        TLOG_INFO(Validate, "应用正在退出，跳过验证");
        co_return ValidationOutcome::skipped(ValidationSkipReason::Exiting);
    }
    TLOG_INFO(Validate, "开始验证配置文件: {}", path);
    TLOG_INFO(Validate, "使用内核: {}", core);
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(home.error());
    auto home_text = utils::dirs::path_to_str(*home);
    if (!home_text) co_return std::unexpected(home_text.error());
    TLOG_INFO(Validate, "验证目录: {}", *home_text);
    auto command = platform::sidecar::command_for(dir, core);
    if (!command) co_return base::fail(validation_command_error(core, command.error()));
    command->args = {"-t", "-d", std::string(*home_text), "-f", path};
    auto run = co_await platform::sidecar::run_to_end(std::move(*command), kCoreTestLimit);
    if (!run) {
        if (contains(run.error().message(), "did not finish within")) {
            auto msg = fmt::format("Configuration test timeout: {}", run.error().message());
            TLOG_INFO(Validate, "{}", msg);
            co_return ValidationOutcome::invalid(ValidationErrorKind::Timeout, msg);
        }
        co_return base::fail(validation_run_error(core, path, *home_text, run.error()));
    }
    const auto& out = *run;
    const bool failed = !out.code || *out.code != 0 || contains(out.err, "FATA") ||
                        contains(out.err, "fatal") || contains(out.err, "Parse config error") ||
                        contains(out.err, "level=fatal");
    TLOG_INFO(Validate, "-------- 验证结果 --------");
    // The whole output stays in the log; the user is shown only the core's error lines.
    if (!out.out.empty()) TLOG_INFO(Validate, "stdout输出:\n{}", base::utf8::lossy(out.out));
    if (!out.err.empty()) TLOG_INFO(Validate, "stderr输出:\n{}", base::utf8::lossy(out.err));
    if (!failed) {
        TLOG_INFO(Validate, "验证成功");
        TLOG_INFO(Validate, "-------- 验证结束 --------");
        co_return ValidationOutcome::valid();
    }
    TLOG_INFO(Validate, "发现错误，开始处理错误信息");
    std::string message;
    // A core that panicked while loading gets its one cause told, not its goroutine trace.
    if (auto panic = read_core_panic(as_text(out.err))) {
        TLOG_INFO(Validate, "-------- 验证结束 --------");
        co_return ValidationOutcome::invalid(ValidationErrorKind::CoreRejected,
                                             core_panic_message(*panic, profile));
    }
    if (auto said = core_test_message(as_text(out.out), as_text(out.err))) {
        message = std::move(*said);
    } else if (out.code) {
        message = fmt::format("验证进程异常退出，退出码: {}", *out.code);
    } else {
        message =
            "验证进程被终止，请检查是否有安全软件阻止了内核运行，或电脑 "
            "CPU/运行环境是否支持该内核程序。";
    }
    TLOG_INFO(Validate, "-------- 验证结束 --------");
    const auto kind = out.code ? classify_error(message) : ValidationErrorKind::ProcessTerminated;
    co_return ValidationOutcome::invalid(kind, std::move(message));
}

asio::awaitable<base::Result<ValidationOutcome>> Validator::validate_config_with_core(
    std::string_view text, std::string profile) {
    if (in_progress_.exchange(true)) {
        TLOG_INFO(Validate, "验证已在进行中，跳过新的验证请求");
        co_return ValidationOutcome::busy();
    }
    InProgressGuard guard{in_progress_};
    std::string candidate(text);
    TLOG_INFO(Validate, "生成临时配置文件用于验证");
    co_await road_.sync_geo_databases();
    const std::string core = core_name();
    const auto& dir = configuration_.core_dir();
    const auto fp = fingerprint(candidate, dir, core);
    {
        std::lock_guard lock(fp_mutex_);
        if (last_valid_ == fp) {
            TLOG_INFO(Validate, "配置与上次通过验证的字节一致，跳过内核检查");
            co_return ValidationOutcome::valid();
        }
    }
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(home.error());
    auto check = *home / "tarnwick-check.yaml";
    // Written afresh before every check and read only by the check's own core run: a crash
    // loses nothing a restart needs, so it is not synced.
    if (auto saved = co_await utils::help::save_scratch(check, std::move(candidate)); !saved) {
        co_return std::unexpected(saved.error());
    }
    auto check_text = utils::dirs::path_to_str(check);
    if (!check_text) co_return std::unexpected(check_text.error());
    auto outcome =
        co_await run_core_test(notices_, dir, core, std::string(*check_text), std::move(profile));
    if (!outcome) co_return outcome;
    if (outcome->is_valid()) {
        {
            std::lock_guard lock(fp_mutex_);
            last_valid_ = fp;
        }
        std::error_code ec;
        fs::remove(check, ec);
    }
    co_return outcome;
}

asio::awaitable<base::Result<ValidationOutcome>> Validator::validate_file(std::string path,
                                                                          bool is_merge,
                                                                          std::string profile) {
    if (notices_.is_exiting()) {
        TLOG_INFO(Core, "应用正在退出，跳过验证");
        co_return ValidationOutcome::skipped(ValidationSkipReason::Exiting);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        auto msg = fmt::format("File not found: {}", path);
        co_return ValidationOutcome::invalid(classify_error(msg), msg);
    }
    if (is_merge) {
        TLOG_INFO(Validate, "检测到Merge文件，仅进行语法检查: {}", path);
        co_return co_await yaml_syntax_check(path);
    }
    co_await road_.sync_geo_databases();
    if (detect_type(path) == FileType::Script) co_return co_await script_check(checker_, path);
    TLOG_INFO(Validate, "使用Ruruv内核验证配置文件: {}", path);
    co_return co_await run_core_test(notices_, configuration_.core_dir(), core_name(), path,
                                     std::move(profile));
}

std::string Validator::core_name() const {
    return manager::chosen_core(configuration_.settings());
}

}  // namespace core::validate

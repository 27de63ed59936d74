#include "dravlin/models/proxy.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "base/nesting.hpp"
#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;
using P = Proxy;

constexpr std::array<Field<DelayHistory>, 2> kHistoryFields{
    field<&DelayHistory::time, Str>("time", "time"),
    field<&DelayHistory::delay, U16>("delay", "delay"),
};

base::Status read_delay_sample(Reader& r, DelayHistory& h) {
    return read_struct_into(r, h, kHistoryFields, "struct DelayHistory");
}
void write_delay_sample(Writer& w, const DelayHistory& h) {
    write_struct(w, h, kHistoryFields);
}
Shape delay_sample_shape() {
    return record_shape("DelayHistory", kHistoryFields);
}
using HistoryList = List<Into<read_delay_sample, write_delay_sample, delay_sample_shape>>;

// One sample of a shown history, read by the same table as `DelayHistory` into room that
// is reused: its time is copied into the packed list after it.
struct SampleRoom {
    std::string time;
    std::uint16_t delay = 0;
};

// Into reused room: assigned, not built anew, so the room's own block serves every sample.
struct ReusedStr {
    static base::Status read(Reader& r, std::string& v) {
        auto t = r.peek();
        if (!t) return fail(t.error());
        if (*t != Token::String) return fail(r.invalid_type("a string"));
        v.assign(r.string_value());
        r.bump();
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Shape shape() { return Str::shape(); }
};

constexpr std::array<Field<SampleRoom>, 2> kSampleFields{
    field<&SampleRoom::time, ReusedStr>("time", "time"),
    field<&SampleRoom::delay, U16>("delay", "delay"),
};

// The list of samples as `HistoryList` reads it, with the same checks and texts: each sample
// is handed to `keep` from room that the next one reuses.
template <class Keep>
base::Status read_samples(Reader& r, Keep&& keep) {
    static thread_local SampleRoom room;
    if (auto s = r.begin_array(); !s) return s;
    return r.elements([&r, &keep]() -> base::Status {
        room.time.clear();
        room.delay = 0;
        if (auto s = read_struct_into(r, room, kSampleFields, "struct DelayHistory"); !s) return s;
        keep(room);
        return {};
    });
}

struct ShownHistoryCodec {
    static base::Status read(Reader& r, DelaySamples& v) {
        return read_samples(r, [&v](const SampleRoom& s) { v.push_back(s.time, s.delay); });
    }
    static void write_member(Writer&, std::string_view, const DelaySamples&) {}
    static constexpr bool kNeverWritten = true;
};

// What a member only checked leaves: nothing.
struct Unkept {};

struct CheckedHistoryCodec {
    static base::Status read(Reader& r, Unkept&) {
        return read_samples(r, [](const SampleRoom&) {});
    }
    static void write_member(Writer&, std::string_view, const Unkept&) {}
    static constexpr bool kNeverWritten = true;
};

// One test URL's state, checked by the table of `Extra` key for key.
struct ExtraRoom {
    bool alive = false;
    Unkept history;
};

constexpr std::array<Field<ExtraRoom>, 2> kExtraRoomFields{
    field<&ExtraRoom::alive, Bool>("alive", "alive"),
    field<&ExtraRoom::history, CheckedHistoryCodec>("history", "history"),
};

// The test URLs' states as `ExtraMap` reads them, with its checks and texts, keeping none:
// a core's proxies carry one each, whose URL and samples would each take a block to copy.
struct CheckedExtraMap {
    static base::Status read(Reader& r, Unkept&) {
        if (auto s = r.begin_object("a map"); !s) return s;
        bool first = true;
        while (true) {
            auto more = r.next_key(first);
            if (!more) return fail(more.error());
            if (!*more) break;
            if (auto s = r.colon(); !s) return s;
            ExtraRoom room;
            if (auto s = read_struct_into(r, room, kExtraRoomFields, "struct Extra"); !s) return s;
        }
        return r.end_object();
    }
};

constexpr std::array<Field<Extra>, 2> kExtraFields{
    field<&Extra::alive, Bool>("alive", "alive"),
    field<&Extra::history, HistoryList>("history", "history"),
};

base::Status read_extra(Reader& r, Extra& e) {
    return read_struct_into(r, e, kExtraFields, "struct Extra");
}
void write_extra(Writer& w, const Extra& e) {
    write_struct(w, e, kExtraFields);
}
Shape extra_shape() {
    return record_shape("Extra", kExtraFields);
}
using ExtraMap = MapOf<Into<read_extra, write_extra, extra_shape>>;

struct TypeCodec {
    static base::Status read(Reader& r, ProxyType& v) { return Enum::read(r, v); }
    static void write_member(Writer& w, std::string_view, const ProxyType& v) {
        serialize_proxy_type(w, v);
    }
    static Shape shape() { return Enum::shape(); }
};

struct HistoryCodec {
    static base::Status read(Reader& r, std::vector<DelayHistory>& v) {
        return HistoryList::read(r, v);
    }
    static void write_member(Writer& w, std::string_view, const std::vector<DelayHistory>& v) {
        serialize_delay_history(w, v);
    }
    static Shape shape() { return HistoryList::shape(); }
};

constexpr std::array<Field<P>, 23> kFields{
    field<&P::all, Opt<List<Str>>>("all", "all"),
    field<&P::expected_status, Opt<Str>>("expectedStatus", "expectedStatus"),
    field<&P::fixed, Opt<Str>>("fixed", "fixed"),
    field<&P::hidden, Opt<Bool>>("hidden", "hidden"),
    field<&P::icon, Opt<Str>>("icon", "icon"),
    field<&P::now, Opt<Str>>("now", "now"),
    field<&P::test_url, Opt<Str>>("testUrl", "testUrl"),
    field<&P::id, Opt<Str>>("id", "id"),
    field<&P::alive, Bool>("alive", "alive"),
    field<&P::history, HistoryCodec>("history", "history"),
    field<&P::extra, ExtraMap>("extra", "extra"),
    field<&P::name, Str>("name", "name"),
    field<&P::udp, Bool>("udp", "udp"),
    field<&P::uot, Bool>("uot", "uot"),
    field<&P::type, TypeCodec>("type", "type"),
    field<&P::xudp, Bool>("xudp", "xudp"),
    field<&P::tfo, Bool>("tfo", "tfo"),
    field<&P::mptcp, Bool>("mptcp", "mptcp"),
    field<&P::smux, Bool>("smux", "smux"),
    field<&P::interface, Str>("interface", "interface"),
    field<&P::dialer_proxy, Str>("dialer-proxy", "dialerProxy"),
    field<&P::routing_mark, I32>("routing-mark", "routingMark"),
    field<&P::provider_name, Str>("provider-name", "providerName"),
};

template <class C, class T>
constexpr Field<ShownProxy> checked(std::string_view key) {
    return unkept<ShownProxy, C, T>(key);
}

using S = ShownProxy;

// Key for key the table of the full record, in its order.
constexpr std::array<Field<S>, 23> kShownFields{
    field<&S::all, Opt<List<Str>>>("all", "all"),
    checked<Opt<Str>, std::optional<std::string>>("expectedStatus"),
    field<&S::fixed, Opt<Str>>("fixed", "fixed"),
    field<&S::hidden, Opt<Bool>>("hidden", "hidden"),
    field<&S::icon, Opt<Str>>("icon", "icon"),
    field<&S::now, Opt<Str>>("now", "now"),
    field<&S::test_url, Opt<Str>>("testUrl", "testUrl"),
    field<&S::id, Opt<Str>>("id", "id"),
    checked<Bool, bool>("alive"),
    field<&S::history, ShownHistoryCodec>("history", "history"),
    checked<CheckedExtraMap, Unkept>("extra"),
    checked<Str, std::string>("name"),
    field<&S::udp, Bool>("udp", "udp"),
    checked<Bool, bool>("uot"),
    field<&S::type, TypeCodec>("type", "type"),
    field<&S::xudp, Bool>("xudp", "xudp"),
    field<&S::tfo, Bool>("tfo", "tfo"),
    field<&S::mptcp, Bool>("mptcp", "mptcp"),
    field<&S::smux, Bool>("smux", "smux"),
    checked<Str, std::string>("interface"),
    checked<Str, std::string>("dialer-proxy"),
    checked<I32, std::int32_t>("routing-mark"),
    checked<Str, std::string>("provider-name"),
};

// The shown table's field `I` for a provider's proxy, whose name is kept.
template <std::size_t I>
constexpr Field<ShownNamedProxy> named_field() {
    constexpr const Field<S>& f = kShownFields[I];
    if constexpr (f.key == "name") {
        return field<&ShownNamedProxy::name, Str>("name", "name");
    } else {
        return Field<ShownNamedProxy>{
            f.key,
            f.out_key,
            +[](Reader& r, ShownNamedProxy& p) { return kShownFields[I].read_member(r, p); },
            +[](Reader& r, ShownNamedProxy& p) { return kShownFields[I].read_value(r, p); },
            +[](Writer&, std::string_view, const ShownNamedProxy&) {},
            f.reads_colon,
        };
    }
}

template <std::size_t... I>
constexpr std::array<Field<ShownNamedProxy>, sizeof...(I)> named_fields(std::index_sequence<I...>) {
    return {named_field<I>()...};
}

constexpr auto kShownNamedFields =
    named_fields(std::make_index_sequence<std::tuple_size_v<decltype(kShownFields)>>());

// Read in place, as `ProxyCodec` reads the full record.
struct ShownNamedCodec {
    static base::Status read(Reader& r, ShownNamedProxy& p) {
        if (auto s = r.begin_object("struct Proxy"); !s) return s;
        if (auto s = read_members(r, p, kShownNamedFields, nullptr); !s) return s;
        return r.end_object();
    }
};

// A core writes every proxy with a dozen keys, well over this many bytes; room for more
// proxies than come is only reserved, never written, while each growth would move every
// record read so far.
constexpr std::size_t kLeastEntryBytes = 160;

// Read in place: a proxy is a large record, and ten thousand of them come at once.
struct ProxyCodec {
    static base::Status read(Reader& r, Proxy& p) {
        if (auto s = r.begin_object("struct Proxy"); !s) return s;
        if (auto s = read_members(r, p, kFields, &p.extra_fields); !s) return s;
        return r.end_object();
    }
    static void write(Writer& w, const Proxy& p) { serialize_proxy(w, p); }
    static Shape shape() { return shape_of<Proxy>(); }
};

struct ProxyListCodec {
    static base::Status read(Reader& r, std::vector<Proxy>& v) {
        return assign_list(read_proxy_list(r), v);
    }
    static base::Status assign_list(base::Result<std::vector<Proxy>>&& x, std::vector<Proxy>& v) {
        if (!x) return fail(x.error());
        v = std::move(*x);
        return {};
    }
    static void write_member(Writer& w, std::string_view, const std::vector<Proxy>& v) {
        serialize_proxy_list(w, v);
    }
    static Shape shape() { return List<ProxyCodec>::shape(); }
};

struct ProxyMapCodec {
    static base::Status read(Reader& r, json::KeyedMap<Proxy>& v) {
        auto x = read_proxies(r);
        if (!x) return fail(x.error());
        v = std::move(*x);
        return {};
    }
    static void write(Writer& w, const json::KeyedMap<Proxy>& v) { MapOf<ProxyCodec>::write(w, v); }
    static Shape shape() { return MapOf<ProxyCodec>::shape(); }
};

// The fewest bytes a proxy a core writes can take, name, type and braces: a bound on how
// many entries a count of the reply's objects may reserve room for.
constexpr std::size_t kFewestEntryBytes = 32;

// The objects in `text` that open right after a key, `":{` as a core writes them, without
// white space: one for each proxy of the map, and a few more for objects within a proxy.
// Counted, not read; a reply written with white space counts none.
std::size_t objects_after_keys(std::string_view text) {
    std::size_t n = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const auto* brace = static_cast<const char*>(std::memchr(p, '{', end - p));
        if (!brace) break;
        if (brace - text.data() >= 2 && brace[-1] == ':' && brace[-2] == '"') ++n;
        p = brace + 1;
    }
    return n;
}

// Room for every entry of a map that `text` holds to its end.
std::size_t entry_room(std::string_view text) {
    return std::max(text.size() / kLeastEntryBytes,
                    std::min(objects_after_keys(text), text.size() / kFewestEntryBytes));
}

using ShownEntries = std::vector<ShownProxies::Entry>;

// The full record's map, without folding repeated names: whoever shows the list settles
// them.
struct ShownMapCodec {
    static base::Status read(Reader& r, ShownEntries& v) {
        // Room for every entry at once: a growth would move every entry read so far into
        // fresh memory. The bytes' share alone falls short for a core writing short proxies.
        v.reserve(entry_room(r.rest()));
        return read_entries(r, [&r, &v](std::string name) { return read_entry(r, v, name); });
    }
    // One entry after its name: the colon and the proxy.
    static base::Status read_entry(Reader& r, ShownEntries& v, std::string& name) {
        ShownProxy& proxy =
            v.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(name)),
                           std::forward_as_tuple())
                .second;
        if (auto s = r.colon(); !s) return s;
        if (auto s = r.begin_object("struct Proxy"); !s) return s;
        if (auto s = read_members(r, proxy, kShownFields, nullptr); !s) return s;
        return r.end_object();
    }
    static void write(Writer&, const ShownEntries&) {}
    static constexpr bool kNeverWritten = true;
};

constexpr std::array<Field<ShownProxies>, 1> kShownProxiesFields{
    field<&ShownProxies::proxies, ShownMapCodec>("proxies", "proxies")};

// ---- a large reply's proxies read in runs side by side ----

// The fewest bytes a run takes: another thread's start costs more than a shorter one saves.
constexpr std::size_t kLeastRunBytes = 64u << 10;
// How far past its share a boundary between two proxies is looked for.
constexpr std::size_t kBoundarySearchBytes = 64u << 10;
// How far into a proxy its own name is looked for.
constexpr std::size_t kNameSearchBytes = 16u << 10;

constexpr std::string_view kShownHead = R"({"proxies":{)";
constexpr std::string_view kShownTail = "}}";

// The map's entries between its braces, when the reply is exactly the one map as a core
// writes it, with white space only after it.
std::optional<std::string_view> entries_of(std::string_view body) {
    const auto last = body.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos) return std::nullopt;
    body = body.substr(0, last + 1);
    if (!body.starts_with(kShownHead) || !body.ends_with(kShownTail) ||
        body.size() < kShownHead.size() + kShownTail.size())
        return std::nullopt;
    return body.substr(kShownHead.size(), body.size() - kShownHead.size() - kShownTail.size());
}

// Where a proxy's entry seems to begin after `from` in `entries`: a key after `},` whose
// object holds a "name" member of the same text, as every proxy a core writes does. Only a
// guess: the runs on both sides of it are each read whole, which proves it.
std::optional<std::size_t> boundary_in(std::string_view entries, std::size_t from) {
    constexpr std::string_view kAfter = R"(},")";
    constexpr std::string_view kName = R"("name":")";
    const std::size_t end = std::min(entries.size(), from + kBoundarySearchBytes);
    for (std::size_t at = entries.find(kAfter, from); at < end; at = entries.find(kAfter, at + 1)) {
        const std::size_t key = at + kAfter.size();
        const std::size_t close = entries.find_first_of("\"\\", key);
        if (close == std::string_view::npos || entries[close] != '"' ||
            entries.substr(close + 1, 2) != ":{")
            continue;
        const std::string_view name = entries.substr(key, close - key);
        const std::string_view object = entries.substr(close + 3, kNameSearchBytes);
        const std::size_t named = object.find(kName);
        if (named == std::string_view::npos) continue;
        const std::string_view value = object.substr(named + kName.size());
        if (value.starts_with(name) && value.substr(name.size()).starts_with('"')) return at + 2;
    }
    return std::nullopt;
}

// Where the runs after the first begin: at about equal shares of the entries.
std::vector<std::size_t> later_run_starts(std::string_view entries, std::size_t runs) {
    runs = std::min(runs, entries.size() / kLeastRunBytes);
    std::vector<std::size_t> starts;
    for (std::size_t k = 1; k < runs; ++k) {
        const std::size_t share = entries.size() / runs * k;
        if (auto at = boundary_in(entries, std::max(share, starts.empty() ? 0 : starts.back())))
            starts.push_back(*at);
    }
    return starts;
}

// A run of a map's entries with nothing around it, "a":{...},"b":{...}, read as the map's
// own reader reads them; given up once `stop` is set.
base::Status read_entry_run(std::string_view run, ShownEntries& v, const std::atomic<bool>& stop) {
    v.reserve(entry_room(run));
    // The run lies within the reply's object and its map.
    Reader r(run, static_cast<int>(base::kMaxNesting) - 2);
    bool first = true;
    while (first || !r.rest().empty()) {
        if (stop.load(std::memory_order_relaxed)) return fail("another run failed");
        auto more = r.next_key(first);
        if (!more) return fail(more.error());
        if (!*more) return fail(r.error("the map ends within the run"));
        std::string name(r.key());
        if (auto s = ShownMapCodec::read_entry(r, v, name); !s) return s;
    }
    return {};
}

// The runs after the first, each read by whichever side claims it first: a job given away,
// or the reader once its own run is done, so no one ever waits on a run not yet begun.
struct LaterRuns {
    enum Stage : int { kWaiting, kReading, kDone };
    struct Run {
        std::string_view text;
        ShownEntries entries;
        std::atomic<int> stage{kWaiting};
    };
    explicit LaterRuns(std::size_t n) : runs(n) {}
    std::vector<Run> runs;
    std::atomic<bool> failed{false};

    // Once a run has failed, the others are claimed without being read.
    void read_unclaimed() {
        for (Run& run : runs) {
            int waiting = kWaiting;
            if (!run.stage.compare_exchange_strong(waiting, kReading)) continue;
            if (!failed.load() && !read_entry_run(run.text, run.entries, failed))
                failed.store(true);
            run.stage.store(kDone);
            run.stage.notify_all();
        }
    }
    void wait_all() {
        for (Run& run : runs) run.stage.wait(kReading);
    }
};

constexpr std::array<Field<Proxies>, 1> kProxiesFields{
    field<&Proxies::proxies, ProxyMapCodec>("proxies", "proxies")};
constexpr std::array<Field<Groups>, 1> kGroupsFields{
    field<&Groups::proxies, ProxyListCodec>("proxies", "proxies")};

}  // namespace

DelaySamples::DelaySamples(const std::vector<DelayHistory>& history) {
    for (const auto& h : history) push_back(h.time, h.delay);
}

DelaySamples::DelaySamples(const DelaySamples& other) {
    if (other.bytes_ > kInline) {
        heap_ = new char[other.bytes_];
        capacity_ = other.bytes_;
    }
    if (other.bytes_) std::memcpy(data(), other.data(), other.bytes_);
    bytes_ = other.bytes_;
    count_ = other.count_;
}

DelaySamples::DelaySamples(DelaySamples&& other) noexcept {
    take(other);
}

DelaySamples& DelaySamples::operator=(const DelaySamples& other) {
    if (this != &other) *this = DelaySamples(other);
    return *this;
}

DelaySamples& DelaySamples::operator=(DelaySamples&& other) noexcept {
    if (this != &other) {
        if (on_heap()) delete[] heap_;
        take(other);
    }
    return *this;
}

void DelaySamples::take(DelaySamples& other) noexcept {
    bytes_ = other.bytes_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
        heap_ = other.heap_;
    } else if (bytes_) {
        std::memcpy(inline_, other.inline_, bytes_);
    }
    other.bytes_ = 0;
    other.count_ = 0;
    other.capacity_ = kInline;
}

void DelaySamples::grow(std::size_t need) {
    const std::size_t want = std::max<std::size_t>(std::size_t{bytes_} + need, 2 * capacity_);
    if (std::size_t{bytes_} + need > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("delay history too long");
    const auto capacity = static_cast<std::uint32_t>(
        std::min<std::size_t>(want, std::numeric_limits<std::uint32_t>::max()));
    char* block = new char[capacity];
    if (bytes_) std::memcpy(block, data(), bytes_);
    if (on_heap()) delete[] heap_;
    heap_ = block;
    capacity_ = capacity;
}

bool operator==(const DelaySamples& a, const std::vector<DelayHistory>& b) {
    if (a.size() != b.size()) return false;
    auto at = a.begin();
    for (const auto& h : b) {
        const auto s = *at++;
        if (s.time != h.time || s.delay != h.delay) return false;
    }
    return true;
}

base::Result<Proxy> read_proxy(base::json::Reader& r) {
    Proxy p;
    if (auto s = read_members(r, p, kFields, &p.extra_fields); !s) return fail(s.error());
    return p;
}

base::Result<Proxy> read_proxy_object(base::json::Reader& r) {
    if (auto s = r.begin_object("struct Proxy"); !s) return fail(s.error());
    auto p = read_proxy(r);
    if (!p) return p;
    if (auto s = r.end_object(); !s) return fail(s.error());
    return p;
}

base::Result<std::vector<Proxy>> read_proxy_list(base::json::Reader& r) {
    std::vector<Proxy> v;
    if (auto s = r.begin_array(); !s) return fail(s.error());
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        // Read where it stays: a proxy is too large a record to move once more.
        if (auto s = ProxyCodec::read(r, v.emplace_back()); !s) return fail(s.error());
    }
    if (auto s = r.end_array(); !s) return fail(s.error());
    return v;
}

base::Status read_shown_proxy_list(base::json::Reader& r, std::vector<ShownNamedProxy>& v) {
    return List<ShownNamedCodec>::read(r, v);
}

base::Result<json::KeyedMap<Proxy>> read_proxies(base::json::Reader& r) {
    json::KeyedMap<Proxy> m;
    m.reserve(r.bytes_left() / kLeastEntryBytes);
    if (auto s = MapOf<ProxyCodec>::read(r, m); !s) return fail(s.error());
    return m;
}

base::Result<std::vector<DelayHistory>> read_delay_history(base::json::Reader& r) {
    std::vector<DelayHistory> v;
    if (auto s = HistoryList::read(r, v); !s) return fail(s.error());
    return v;
}

base::Result<Proxies> read_proxies_body(std::string_view body) {
    return read_body<Proxies>(
        body, [](Reader& r) { return read_struct(r, kProxiesFields, "struct Proxies"); });
}

base::Result<ShownProxies> read_shown_proxies_body(std::string_view body) {
    return read_body<ShownProxies>(
        body, [](Reader& r) { return read_struct(r, kShownProxiesFields, "struct Proxies"); });
}

base::Result<ShownProxies> read_shown_proxies_body(std::string_view body, const Beside& beside,
                                                   std::size_t runs) {
    const auto entries = entries_of(body);
    const auto starts =
        entries && beside ? later_run_starts(*entries, runs) : std::vector<std::size_t>{};
    if (starts.empty()) return read_shown_proxies_body(body);
    auto later = std::make_shared<LaterRuns>(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // Each run ends before the comma that precedes the next.
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : entries->size();
        later->runs[k].text = entries->substr(starts[k], end - starts[k]);
    }
    for (std::size_t k = 0; k < starts.size(); ++k) beside([later] { later->read_unclaimed(); });
    ShownProxies out;
    const auto first = entries->substr(0, starts.front() - 1);
    if (!read_entry_run(first, out.proxies, later->failed)) later->failed.store(true);
    later->read_unclaimed();
    later->wait_all();
    // A reply that is no such map, or is broken: the whole read gives its refusal and position.
    if (later->failed.load()) return read_shown_proxies_body(body);
    out.rest.reserve(starts.size());
    for (auto& run : later->runs) out.rest.push_back(std::move(run.entries));
    return out;
}

base::Result<Groups> read_groups_body(std::string_view body) {
    return read_body<Groups>(
        body, [](Reader& r) { return read_struct(r, kGroupsFields, "struct Groups"); });
}

base::Result<Proxy> read_proxy_body(std::string_view body) {
    return read_body<Proxy>(body, [](Reader& r) { return read_proxy_object(r); });
}

void serialize_proxy(json::Writer& w, const Proxy& proxy) {
    write_struct(w, proxy, kFields, &proxy.extra_fields);
}

void serialize_delay_history(json::Writer& w, const std::vector<DelayHistory>& history) {
    w.key("history");
    HistoryList::write(w, history);
}

void serialize_proxy_list(json::Writer& w, const std::vector<Proxy>& proxies) {
    w.key("proxies");
    List<ProxyCodec>::write(w, proxies);
}

void serialize_proxy_type(json::Writer& w, const ProxyType& type) {
    w.key("type");
    w.string(type.name());
}

template <>
Shape shape_of<Proxy>() {
    return record_shape("Proxy", kFields, true);
}
template <>
Shape shape_of<Proxies>() {
    return record_shape("Proxies", kProxiesFields);
}
template <>
Shape shape_of<Groups>() {
    return record_shape("Groups", kGroupsFields);
}

std::string write_proxy(const Proxy& proxy) {
    Writer w;
    serialize_proxy(w, proxy);
    return w.take();
}

std::string write_proxies(const Proxies& proxies) {
    Writer w;
    write_struct(w, proxies, kProxiesFields);
    return w.take();
}

std::string write_groups(const Groups& groups) {
    Writer w;
    write_struct(w, groups, kGroupsFields);
    return w.take();
}

}  // namespace dravlin::models

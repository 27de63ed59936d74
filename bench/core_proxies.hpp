// GET /proxies and GET /providers/proxies as the real core writes them for a profile of a
// given number of nodes: every record with the members its kind carries, keys sorted (the
// core writes Go maps), the built-ins, selectors and automatic groups with `all`/`now`,
// the GLOBAL selector, and the nodes of two subscriptions beside the file's own. Shared by
// the benches that decode these replies, so each is fed the same shape.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct CoreProxies {
    std::string proxies;              // GET /proxies
    std::string providers;            // GET /providers/proxies: the subscriptions' providers
    std::vector<std::string> groups;  // the configured groups, in file order
    std::size_t entries = 0;          // names in the /proxies reply
    std::size_t nodes = 0;            // of which nodes (not groups), built-ins included
    std::size_t provider_nodes = 0;   // of which the subscriptions'
};

namespace core_proxies_detail {

// One record's members, as raw JSON, in the core's (sorted) key order.
using Record = std::map<std::string, std::string>;

inline std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

inline std::string uuid(std::size_t n) {
    char b[40];
    std::snprintf(b, sizeof b, "%08zx-%04zx-4%03zx-8%03zx-%012zx", n * 2654435761u % 0xffffffffu,
                  n % 0xffff, n % 0xfff, (n * 7) % 0xfff, n * 40503u);
    return b;
}

inline std::string samples(std::size_t n, std::size_t seed) {
    std::string s = "[";
    for (std::size_t k = 0; k < n; ++k) {
        char b[96];
        std::snprintf(b, sizeof b,
                      R"(%s{"time":"2026-12-20T10:%02zu:%02zu.%09zu+08:00","delay":%zu})",
                      k ? "," : "", (seed + k) % 60, (seed * 7) % 60, seed * 7919 % 1000000000,
                      40 + (seed * 31 + k * 17) % 900);
        s += b;
    }
    return s + "]";
}

constexpr std::string_view kTestUrl = "https://www.gstatic.com/generate_204";

// The members every proxy carries. A node tested through a group's URL also has that URL's
// state under `extra`; one never tested has empty histories.
inline Record node(std::string_view name, std::string_view type, bool udp, std::size_t n) {
    const std::size_t tested = n % 4;  // 0: never; 1, 2: one or two samples; 3: tested by URL
    Record r;
    r["alive"] = "true";
    r["dialer-proxy"] = R"("")";
    r["extra"] = tested == 3 ? "{" + json_string(kTestUrl) + R"(:{"alive":true,"history":)" +
                                   samples(1, n) + "}}"
                             : "{}";
    r["history"] = samples(tested == 0 ? 0 : tested == 2 ? 2 : 1, n);
    r["id"] = json_string(uuid(n));
    r["interface"] = R"("")";
    r["mptcp"] = "false";
    r["name"] = json_string(name);
    r["routing-mark"] = "0";
    r["smux"] = n % 9 == 0 ? "true" : "false";
    r["tfo"] = n % 5 == 0 ? "true" : "false";
    r["type"] = json_string(type);
    r["udp"] = udp ? "true" : "false";
    r["uot"] = "false";
    r["xudp"] = type == "Vmess" || type == "Vless" ? "true" : "false";
    return r;
}

inline std::string names(const std::vector<std::string>& list) {
    std::string s = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) s += ',';
        s += json_string(list[i]);
    }
    return s + "]";
}

// A group: a selector carries no id and no test of its own; an automatic group both, and
// the member it fixed (none here).
inline Record group(std::string_view name, std::string_view type,
                    const std::vector<std::string>& all, std::size_t n) {
    Record r = node(name, type, true, n);
    r["all"] = names(all);
    r["hidden"] = "false";
    r["icon"] = R"("")";
    r["now"] = json_string(all.empty() ? "" : all.front());
    if (type == "Selector") {
        r.erase("id");
        r["extra"] = "{}";
        r["history"] = "[]";
    } else {
        r["testUrl"] = json_string(kTestUrl);
        r["expectedStatus"] = R"("*")";
        r["fixed"] = R"("")";
    }
    return r;
}

// An object of `m`'s keys in order, each value written by `value`.
template <class Map, class Value>
void write_object(std::string& out, const Map& m, Value value) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first) out += ',';
        first = false;
        out += json_string(k);
        out += ':';
        value(out, v);
    }
    out += '}';
}

inline void write(std::string& out, const Record& r) {
    write_object(out, r, [](std::string& o, const std::string& v) { o += v; });
}

inline void write_map(std::string& out, const std::map<std::string, Record>& m) {
    write_object(out, m, [](std::string& o, const Record& r) { write(o, r); });
}

}  // namespace core_proxies_detail

// `nodes` proxies in all: four in five the profile's own (in selectors of 100, each but the
// last holding the next one too), one in five from two subscriptions (all of them in one
// URL-test group), the types of the common protocols in turn.
inline CoreProxies core_proxies(std::size_t nodes) {
    using namespace core_proxies_detail;
    constexpr std::string_view kTypes[] = {"Shadowsocks", "Vmess", "Trojan", "Vless", "Hysteria2"};
    constexpr std::size_t kPerGroup = 100;
    CoreProxies out;
    std::map<std::string, Record> all;
    std::size_t n = 0;
    for (const char* b : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"}) {
        static const std::map<std::string_view, std::string_view> kinds = {
            {"DIRECT", "Direct"},
            {"REJECT", "Reject"},
            {"REJECT-DROP", "RejectDrop"},
            {"PASS", "Pass"},
            {"COMPATIBLE", "Compatible"}};
        Record r = node(b, kinds.at(b), true, n++);
        r["extra"] = "{}";
        r["history"] = "[]";
        r["smux"] = "false";
        r["tfo"] = "false";
        all.emplace(b, std::move(r));
    }
    const std::size_t provided = nodes / 5;
    const std::size_t own = nodes - provided;
    std::vector<std::string> own_names;
    own_names.reserve(own);
    char b[64];
    for (std::size_t i = 0; i < own; ++i) {
        std::snprintf(b, sizeof b, "node-%06zu", i);
        own_names.emplace_back(b);
        const auto type = kTypes[i % 5];
        all.emplace(b, node(b, type, type == "Hysteria2" || i % 3 != 0, n++));
    }
    std::map<std::string, std::vector<Record>> subscriptions;
    std::vector<std::string> provided_names;
    for (std::size_t i = 0; i < provided; ++i) {
        const std::string provider = i % 2 ? "sub-b" : "sub-a";
        std::snprintf(b, sizeof b, "%s-%06zu", provider.c_str(), i);
        provided_names.emplace_back(b);
        const auto type = kTypes[(i + 2) % 5];
        Record r = node(b, type, type == "Hysteria2" || i % 2 == 0, n++);
        subscriptions[provider].push_back(r);
        all.emplace(b, std::move(r));
    }
    const std::size_t selectors = std::max<std::size_t>(1, own / kPerGroup);
    for (std::size_t g = 0; g < selectors; ++g) {
        std::snprintf(b, sizeof b, "group-%04zu", g);
        out.groups.emplace_back(b);
    }
    for (std::size_t g = 0; g < selectors; ++g) {
        std::vector<std::string> members;
        for (std::size_t i = g * kPerGroup; i < std::min(own, (g + 1) * kPerGroup); ++i)
            members.push_back(own_names[i]);
        if (g + 1 < selectors) members.push_back(out.groups[g + 1]);
        all.emplace(out.groups[g], group(out.groups[g], "Selector", members, n++));
    }
    std::vector<std::string> auto_members = provided_names;
    if (auto_members.empty()) auto_members.push_back("DIRECT");
    all.emplace("auto", group("auto", "URLTest", auto_members, n++));
    std::vector<std::string> fallback(own_names.begin(),
                                      own_names.begin() + std::min<std::size_t>(own, 10));
    fallback.push_back("auto");
    all.emplace("fallback", group("fallback", "Fallback", fallback, n++));
    out.groups.push_back("auto");
    out.groups.push_back("fallback");
    // GLOBAL as the core makes it for a profile without one: DIRECT, REJECT, the proxies and
    // the groups in file order.
    std::vector<std::string> global = {"DIRECT", "REJECT"};
    global.insert(global.end(), own_names.begin(), own_names.end());
    global.insert(global.end(), out.groups.begin(), out.groups.end());
    all.emplace("GLOBAL", group("GLOBAL", "Selector", global, n++));

    out.entries = all.size();
    out.nodes = 5 + own + provided;
    out.provider_nodes = provided;
    out.proxies.reserve(all.size() * 420);
    out.proxies = R"({"proxies":)";
    write_map(out.proxies, all);
    out.proxies += "}\n";

    out.providers = R"({"providers":{)";
    bool first = true;
    for (const auto& [name, list] : subscriptions) {
        if (!first) out.providers += ',';
        first = false;
        out.providers += json_string(name) + R"(:{"expectedStatus":"*","name":)" +
                         json_string(name) + R"(,"proxies":[)";
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out.providers += ',';
            write(out.providers, list[i]);
        }
        out.providers += R"(],"testUrl":")" + std::string(kTestUrl) +
                         R"(","type":"Proxy","updatedAt":"2026-12-20T09:00:00.000000000+08:00",)"
                         R"("vehicleType":"HTTP"})";
    }
    out.providers += "}}\n";
    return out;
}

}  // namespace bench

#include "utils/init_dns.hpp"

#include <sys/stat.h>

#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace utils::init {

namespace {

using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;

YamlValue texts(std::initializer_list<const char*> items) {
    YamlSequence seq;
    for (const char* s : items) seq.emplace_back(s);
    return YamlValue(std::move(seq));
}

}  // namespace

YamlMapping default_dns_config() {
    YamlMapping fallback_filter{
        {"geoip", true},
        {"geoip-code", "CN"},
        {"ipcidr", texts({"240.0.0.0/4", "0.0.0.0/32"})},
        {"domain", texts({"+.google.com", "+.facebook.com", "+.youtube.com"})},
    };
    YamlMapping dns{
        {"enable", true},
        {"ipv6", true},
        {"listen", ":53"},
        {"enhanced-mode", "fake-ip"},
        {"fake-ip-range", "198.18.0.1/16"},
        {"fake-ip-range6", "fdfe:dcba:9876::1/64"},
        {"fake-ip-filter-mode", "blacklist"},
        {"prefer-h3", false},
        {"respect-rules", false},
        {"use-hosts", false},
        {"use-system-hosts", false},
        {"fake-ip-filter",
         texts({"*.lan", "*.local", "*.arpa", "time.*.com", "ntp.*.com", "+.market.xiaomi.com",
                "localhost.ptlogin2.qq.com", "*.msftncsi.com", "www.msftconnecttest.com"})},
        {"default-nameserver",
         texts({"system", "223.6.6.6", "8.8.8.8", "2400:3200::1", "2001:4860:4860::8888"})},
        {"nameserver",
         texts({"8.8.8.8", "https://doh.pub/dns-query", "https://dns.alidns.com/dns-query"})},
        {"fallback", YamlValue::sequence()},
        {"nameserver-policy", YamlValue::mapping()},
        {"proxy-server-nameserver", YamlValue::sequence()},
        {"direct-nameserver", YamlValue::sequence()},
        {"direct-nameserver-follow-policy", false},
        {"fallback-filter", YamlValue(std::move(fallback_filter))},
    };
    return YamlMapping{{"dns", YamlValue(std::move(dns))}, {"hosts", YamlValue::mapping()}};
}

boost::asio::awaitable<base::Status> init_dns_config() {
    YamlValue doc(default_dns_config());
    auto home = dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    auto path = *home / kDnsConfigFile;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) co_return base::Status{};
    TLOG_INFO(Setup, "Creating default DNS config file");
    auto save =
        help::save_yaml_value(std::move(path), std::move(doc), std::string(kDnsConfigHeader));
    co_return co_await std::move(save);
}

}  // namespace utils::init

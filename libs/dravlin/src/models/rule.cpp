#include "dravlin/models/rule.hpp"

#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;

constexpr std::array<Field<Rule>, 5> kRuleFields{
    field<&Rule::type, Enum>("type", "type"),         field<&Rule::index, I32>("index", "index"),
    field<&Rule::payload, Str>("payload", "payload"), field<&Rule::proxy, Str>("proxy", "proxy"),
    field<&Rule::size, I32>("size", "size"),
};

base::Result<Rule> read_rule(Reader& r) {
    return read_struct(r, kRuleFields, "struct Rule", &Rule::extra_fields);
}
void write_rule(Writer& w, const Rule& rule) {
    write_struct(w, rule, kRuleFields, &rule.extra_fields);
}
Shape rule_shape() {
    return record_shape("Rule", kRuleFields, true);
}

constexpr std::array<Field<Rules>, 1> kRulesFields{
    field<&Rules::rules, List<Rec<read_rule, write_rule, rule_shape>>>("rules", "rules"),
};

constexpr std::array<Field<RuleProvider>, 7> kProviderFields{
    field<&RuleProvider::behavior, Enum>("behavior", "behavior"),
    field<&RuleProvider::format, Enum>("format", "format"),
    field<&RuleProvider::name, Str>("name", "name"),
    field<&RuleProvider::rule_count, U32>("ruleCount", "ruleCount"),
    field<&RuleProvider::type, Enum>("type", "type"),
    field<&RuleProvider::updated_at, Str>("updatedAt", "updatedAt"),
    field<&RuleProvider::vehicle_type, Enum>("vehicleType", "vehicleType"),
};

base::Result<RuleProvider> read_rule_provider(Reader& r) {
    return read_struct(r, kProviderFields, "struct RuleProvider", &RuleProvider::extra_fields);
}
void write_rule_provider(Writer& w, const RuleProvider& p) {
    write_struct(w, p, kProviderFields, &p.extra_fields);
}
Shape rule_provider_shape() {
    return record_shape("RuleProvider", kProviderFields, true);
}

constexpr std::array<Field<RuleProviders>, 1> kProvidersFields{
    field<&RuleProviders::providers,
          MapOf<Rec<read_rule_provider, write_rule_provider, rule_provider_shape>>>("providers",
                                                                                    "providers"),
};

}  // namespace

template <>
Shape shape_of<Rules>() {
    return record_shape("Rules", kRulesFields);
}
template <>
Shape shape_of<RuleProviders>() {
    return record_shape("RuleProviders", kProvidersFields);
}

base::Result<Rules> read_rules(std::string_view body) {
    return read_body<Rules>(body,
                            [](Reader& r) { return read_struct(r, kRulesFields, "struct Rules"); });
}

base::Result<RuleProviders> read_rule_providers(std::string_view body) {
    return read_body<RuleProviders>(
        body, [](Reader& r) { return read_struct(r, kProvidersFields, "struct RuleProviders"); });
}

std::string serialize_rules(const Rules& rules) {
    Writer w;
    write_struct(w, rules, kRulesFields);
    return w.take();
}

std::string serialize_rule_providers(const RuleProviders& providers) {
    Writer w;
    write_struct(w, providers, kProvidersFields);
    return w.take();
}

}  // namespace dravlin::models

#include "enhance/merge.hpp"

#include "enhance/values.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlValue;

void merge_value(YamlValue& target, YamlValue next) {
    YamlMapping* t = target.as_mapping_mut();
    YamlMapping* n = next.as_mapping_mut();
    if (!t || !n) {
        target = std::move(next);
        return;
    }
    for (std::size_t i = 0; i < n->size(); ++i) {
        const YamlValue& key = n->entry(i).first;
        if (YamlValue* existing = t->get_mut(key)) {
            merge_value(*existing, std::move(n->value_at(i)));
        } else {
            t->push_back(key, std::move(n->value_at(i)));
        }
    }
}

YamlMapping deep_merge(YamlMapping merge, YamlMapping config) {
    YamlMapping lowered = lowercase_keys(std::move(merge));
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        const std::string_view key = *lowered.entry(i).first.as_str();
        YamlValue& value = lowered.value_at(i);
        YamlValue* existing = config.get_mut(key);
        if (!existing) {
            config.push_back(YamlValue(key), std::move(value));
        } else if (key == "dns" && existing->is_mapping() && value.is_mapping()) {
            extend(*existing->as_mapping_mut(), std::move(*value.as_mapping_mut()));
        } else if (key == "hosts") {
            *existing = std::move(value);
        } else {
            merge_value(*existing, std::move(value));
        }
    }
    return config;
}

}  // namespace enhance

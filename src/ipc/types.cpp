#include "ipc/types.hpp"

#include <array>

namespace ipc {

Boxed::Boxed() : p_(std::make_unique<TypeDescription>(TypeDescription{TupleDesc{}})) {}
Boxed::Boxed(TypeDescription d) : p_(std::make_unique<TypeDescription>(std::move(d))) {}
Boxed::Boxed(const Boxed& o) : p_(std::make_unique<TypeDescription>(*o.p_)) {}
Boxed& Boxed::operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<TypeDescription>(*o.p_);
    return *this;
}
Boxed::~Boxed() = default;

NamedTypeDescription* TypeCollection::find(std::string_view id) {
    auto it = types_.find(id);
    return it == types_.end() ? nullptr : &it->second;
}

namespace {

constexpr std::string_view kBuiltinModule = "tarnwick_ipc::builtin";
constexpr std::string_view kChannelId = "shell::Channel";

std::string builtin_id(std::string_view name) {
    return fmt::format("{}::{}", kBuiltinModule, name);
}

bool is_channel(std::string_view id) {
    return id == kChannelId;
}

}  // namespace

TypeDescription TypeCollection::reference(
    std::string_view id, std::vector<std::pair<std::string, TypeDescription>> generics,
    bool inline_request, Registration registration, const Describer& describe, Location location) {
    if (!types_.contains(id)) {
        NamedTypeDescription placeholder;
        placeholder.id = std::string(id);
        placeholder.location = location;
        types_.emplace(std::string(id), placeholder);
        // A type's own body refers to others by name, whatever context met it first.
        NamedTypeDescription filled = std::move(placeholder);
        if (registration) registration(*this, filled);
        if (is_channel(id)) filled.body.reset();
        types_[std::string(id)] = std::move(filled);
    }
    if (is_channel(id) || !inline_request)
        return TypeDescription{ReferenceDesc{std::string(id), std::move(generics), {}}};
    TypeDescription body = describe(*this);
    if (std::holds_alternative<ReferenceDesc>(body.kind)) return body;
    return TypeDescription{
        ReferenceDesc{std::string(id), std::move(generics), Boxed(std::move(body))}};
}

TypeDescription primitive(Primitive p) {
    return TypeDescription{p};
}
TypeDescription unit() {
    return TypeDescription{TupleDesc{}};
}
TypeDescription nullable(TypeDescription inner) {
    return TypeDescription{NullableDesc{Boxed(std::move(inner))}};
}
TypeDescription tuple(std::vector<TypeDescription> elements) {
    return TypeDescription{TupleDesc{std::move(elements)}};
}

namespace {

// The built-in generic entries carry only their name and parameters.
template <const char* Name, int Params>
void register_builtin(TypeCollection&, NamedTypeDescription& t) {
    t.name = Name;
    t.module_path = std::string(kBuiltinModule);
    if constexpr (Params == 1) t.generics = {"T"};
    if constexpr (Params == 2) t.generics = {"K", "V"};
}

constexpr char kString[] = "String";
constexpr char kVec[] = "Vec";
constexpr char kHashMap[] = "HashMap";
constexpr char kOrderedMap[] = "BTreeMap";
constexpr char kBox[] = "Box";
constexpr char kShared[] = "Arc";
constexpr char kMarker[] = "PhantomData";

void register_result(TypeCollection&, NamedTypeDescription& t) {
    t.name = "Result";
    t.module_path = std::string(kBuiltinModule);
    t.generics = {"T", "E"};
    EnumDesc e;
    for (auto [variant, param] : {std::pair{"Ok", "T"}, std::pair{"Err", "E"}}) {
        VariantDescription v;
        v.fields.form = Fields::Form::Unnamed;
        v.fields.items.push_back(
            {"", FieldDescription{Boxed(TypeDescription{GenericDesc{param}}), {}, {}, false}});
        e.variants.emplace_back(variant, std::move(v));
    }
    t.body = TypeDescription{std::move(e)};
}

void register_channel(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "Channel";
    t.module_path = "shell";
    t.generics = {"TMessage"};
    // The marker gets registered by this body, which the collection then drops.
    auto marker =
        c.reference(builtin_id(kMarker), {{"T", TypeDescription{GenericDesc{"TMessage"}}}}, true,
                    &register_builtin<kMarker, 1>, [](TypeCollection&) { return unit(); });
    StructDesc s;
    s.fields.form = Fields::Form::Unnamed;
    s.fields.items.push_back({"", FieldDescription{Boxed(std::move(marker)), {}, {}, false}});
    t.body = TypeDescription{std::move(s)};
}

}  // namespace

TypeDescription describe_string(TypeCollection& c) {
    return c.reference(builtin_id(kString), {}, true, &register_builtin<kString, 0>,
                       [](TypeCollection&) { return primitive(Primitive::text); });
}

TypeDescription describe_list(TypeCollection& c, TypeDescription element) {
    return c.reference(builtin_id(kVec), {{"T", element}}, true, &register_builtin<kVec, 1>,
                       [&element](TypeCollection&) {
                           return TypeDescription{ListDesc{Boxed(element), {}, false}};
                       });
}

namespace {
template <const char* Name>
TypeDescription describe_map(TypeCollection& c, TypeDescription key, TypeDescription value) {
    return c.reference(builtin_id(Name), {{"K", key}, {"V", value}}, true,
                       &register_builtin<Name, 2>, [&](TypeCollection&) {
                           return TypeDescription{MapDesc{Boxed(key), Boxed(value)}};
                       });
}
}  // namespace

TypeDescription describe_hash_map(TypeCollection& c, TypeDescription key, TypeDescription value) {
    return describe_map<kHashMap>(c, std::move(key), std::move(value));
}
TypeDescription describe_ordered_map(TypeCollection& c, TypeDescription key,
                                     TypeDescription value) {
    return describe_map<kOrderedMap>(c, std::move(key), std::move(value));
}

TypeDescription describe_box(TypeCollection& c, TypeDescription inner) {
    return c.reference(builtin_id(kBox), {{"T", inner}}, true, &register_builtin<kBox, 1>,
                       [&inner](TypeCollection&) { return inner; });
}
TypeDescription describe_shared(TypeCollection& c, TypeDescription inner) {
    return c.reference(builtin_id(kShared), {{"T", inner}}, true, &register_builtin<kShared, 1>,
                       [&inner](TypeCollection&) { return inner; });
}

TypeDescription describe_result(TypeCollection& c, TypeDescription ok, TypeDescription err) {
    return c.reference(builtin_id("Result"), {{"T", std::move(ok)}, {"E", std::move(err)}}, false,
                       &register_result, nullptr);
}

TypeDescription describe_channel(TypeCollection& c, TypeDescription message) {
    return c.reference(kChannelId, {{"TMessage", std::move(message)}}, false, &register_channel,
                       nullptr);
}

StructBuilder& StructBuilder::field(std::string name, TypeDescription ty, std::string docs,
                                    Attributes attributes) {
    if (std::holds_alternative<NullableDesc>(ty.kind)) attributes.emplace(kNullableAttr, true);
    desc_.fields.items.push_back(
        {std::move(name),
         FieldDescription{Boxed(std::move(ty)), std::move(docs), std::move(attributes), false}});
    return *this;
}

StructBuilder& StructBuilder::override_field(std::string name, TypeDescription ty,
                                             Attributes attributes, std::string docs) {
    attributes.emplace(kTypeOverride, true);
    return field(std::move(name), std::move(ty), std::move(docs), std::move(attributes));
}

StructBuilder& StructBuilder::skipped_field(std::string name, Attributes attributes) {
    attributes.emplace("wire:field:skip_serializing", true);
    attributes.emplace("wire:field:skip_deserializing", true);
    desc_.fields.items.push_back(
        {std::move(name), FieldDescription{std::nullopt, {}, std::move(attributes), false}});
    return *this;
}

StructBuilder& StructBuilder::container(std::string key, AttributeValue value) {
    desc_.attributes.insert_or_assign(std::move(key), std::move(value));
    return *this;
}

TypeDescription StructBuilder::build() {
    if (desc_.fields.items.empty()) desc_.fields.form = Fields::Form::Unit;
    return TypeDescription{std::move(desc_)};
}

// ---- dump ----

namespace {

constexpr auto kPrimitiveNames = std::to_array<std::string_view>({
    "int8",    "int16",    "int32",  "int64",   "int128",  "intptr",  "uint8",
    "uint16",  "uint32",   "uint64", "uint128", "uintptr", "float16", "float32",
    "float64", "float128", "bool",   "char",    "text",
});

base::JsonValue attrs_json(const Attributes& a) {
    base::JsonValue j = base::JsonValue::object();
    for (const auto& [k, v] : a) {
        if (const auto* b = std::get_if<bool>(&v)) {
            j[k] = *b;
        } else {
            j[k] = std::get<std::string>(v);
        }
    }
    return j;
}

base::JsonValue field_json(const FieldDescription& f) {
    base::JsonValue j = {{"type", f.ty ? to_json(**f.ty) : base::JsonValue(nullptr)}};
    if (!f.docs.empty()) j["docs"] = f.docs;
    if (!f.attributes.empty()) j["attributes"] = attrs_json(f.attributes);
    if (f.optional) j["optional"] = true;
    return j;
}

base::JsonValue fields_json(const Fields& f) {
    switch (f.form) {
        case Fields::Form::Unit:
            return "unit";
        case Fields::Form::Unnamed: {
            base::JsonValue arr = base::JsonValue::array();
            for (const auto& [_, fd] : f.items) arr.push_back(field_json(fd));
            return {{"unnamed", arr}};
        }
        case Fields::Form::Named: {
            base::JsonValue arr = base::JsonValue::array();
            for (const auto& [name, fd] : f.items) {
                base::JsonValue j = {{"name", name}};
                j.update(field_json(fd));
                arr.push_back(std::move(j));
            }
            return {{"named", arr}};
        }
    }
    return nullptr;
}

}  // namespace

base::JsonValue to_json(const TypeDescription& d) {
    return std::visit(
        [](const auto& k) -> base::JsonValue {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, StructDesc>) {
                base::JsonValue j = {{"struct", fields_json(k.fields)}};
                if (!k.attributes.empty()) j["attributes"] = attrs_json(k.attributes);
                return j;
            } else if constexpr (std::is_same_v<K, EnumDesc>) {
                base::JsonValue vs = base::JsonValue::array();
                for (const auto& [name, v] : k.variants) {
                    base::JsonValue vj = {{"name", name}, {"fields", fields_json(v.fields)}};
                    if (!v.docs.empty()) vj["docs"] = v.docs;
                    if (!v.attributes.empty()) vj["attributes"] = attrs_json(v.attributes);
                    vs.push_back(std::move(vj));
                }
                base::JsonValue j = {{"enum", vs}};
                if (!k.attributes.empty()) j["attributes"] = attrs_json(k.attributes);
                return j;
            } else if constexpr (std::is_same_v<K, Primitive>) {
                return {{"primitive", kPrimitiveNames.at(static_cast<std::size_t>(k))}};
            } else if constexpr (std::is_same_v<K, ListDesc>) {
                return {{"list", to_json(*k.ty)}};
            } else if constexpr (std::is_same_v<K, MapDesc>) {
                return {{"map", {{"key", to_json(*k.key)}, {"value", to_json(*k.value)}}}};
            } else if constexpr (std::is_same_v<K, TupleDesc>) {
                base::JsonValue arr = base::JsonValue::array();
                for (const auto& e : k.elements) arr.push_back(to_json(e));
                return {{"tuple", arr}};
            } else if constexpr (std::is_same_v<K, NullableDesc>) {
                return {{"nullable", to_json(*k.inner)}};
            } else if constexpr (std::is_same_v<K, GenericDesc>) {
                return {{"generic", k.name}};
            } else {
                base::JsonValue j = {{"ref", k.id}};
                if (!k.generics.empty()) {
                    base::JsonValue g = base::JsonValue::object();
                    for (const auto& [name, ty] : k.generics) g[name] = to_json(ty);
                    j["generics"] = g;
                }
                if (k.inline_body) j["inline"] = to_json(**k.inline_body);
                return j;
            }
        },
        d.kind);
}

base::JsonValue to_json(const NamedTypeDescription& t) {
    base::JsonValue j = {{"name", t.name}, {"module_path", t.module_path}};
    if (!t.docs.empty()) j["docs"] = t.docs;
    if (!t.generics.empty()) j["generics"] = t.generics;
    j["body"] = t.body ? to_json(*t.body) : base::JsonValue(nullptr);
    return j;
}

}  // namespace ipc

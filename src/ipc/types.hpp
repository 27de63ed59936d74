// The description model of the types that cross the interface boundary, and the set of
// named types one registry holds. Built once at start-up; only its dump reads it back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace ipc {

struct TypeDescription;

// A deep-copied owner of one nested description.
class Boxed {
  public:
    Boxed();
    explicit Boxed(TypeDescription d);
    Boxed(const Boxed& o);
    Boxed& operator=(const Boxed& o);
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed();
    const TypeDescription& operator*() const { return *p_; }
    const TypeDescription* operator->() const { return p_.get(); }

  private:
    std::unique_ptr<TypeDescription> p_;
};

// A flag (true) or a text.
using AttributeValue = std::variant<bool, std::string>;
using Attributes = std::map<std::string, AttributeValue, std::less<>>;

struct FieldDescription {
    // Absent only for a field skipped both ways, never written nor read.
    std::optional<Boxed> ty;
    std::string docs;
    Attributes attributes;
    bool optional = false;
};

struct Fields {
    enum class Form { Unit, Unnamed, Named };
    Form form = Form::Unit;
    // Names are empty for unnamed fields.
    std::vector<std::pair<std::string, FieldDescription>> items;
};

struct VariantDescription {
    Fields fields;
    std::string docs;
    Attributes attributes;
    bool skip = false;
};

enum class Primitive {
    int8,
    int16,
    int32,
    int64,
    int128,
    intptr,
    uint8,
    uint16,
    uint32,
    uint64,
    uint128,
    uintptr,
    float16,
    float32,
    float64,
    float128,
    bool_,
    char_,
    text,
};

struct StructDesc {
    Fields fields;
    Attributes attributes;
};
struct EnumDesc {
    std::vector<std::pair<std::string, VariantDescription>> variants;
    Attributes attributes;
};
struct ListDesc {
    Boxed ty;
    std::optional<std::size_t> length;
    bool unique = false;
};
struct MapDesc {
    Boxed key;
    Boxed value;
};
struct TupleDesc {
    std::vector<TypeDescription> elements;
};
struct NullableDesc {
    Boxed inner;
};
struct GenericDesc {
    std::string name;
};
struct ReferenceDesc {
    std::string id;
    std::vector<std::pair<std::string, TypeDescription>> generics;  // by name
    std::optional<Boxed> inline_body;                               // inline form
};

struct TypeDescription {
    std::variant<StructDesc, EnumDesc, Primitive, ListDesc, MapDesc, TupleDesc, NullableDesc,
                 GenericDesc, ReferenceDesc>
        kind;
};

struct Location {
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
};

struct NamedTypeDescription {
    std::string id;
    std::string name;
    std::string module_path;
    std::string docs;
    std::vector<std::string> generics;
    Location location;
    std::optional<TypeDescription> body;
};

class TypeCollection;
using Registration = void (*)(TypeCollection&, NamedTypeDescription&);
using Describer = std::function<TypeDescription(TypeCollection&)>;

class TypeCollection {
  public:
    // Registers the type on its first mention (a placeholder stops self-reference from
    // recursing) and answers a reference to it: by name, or inline with the body built
    // by `describe`. An inline body that is itself a reference is answered as it is, so
    // boxes and shared pointers vanish from descriptions.
    TypeDescription reference(std::string_view id,
                              std::vector<std::pair<std::string, TypeDescription>> generics,
                              bool inline_request, Registration registration,
                              const Describer& describe, Location location = {});

    const std::map<std::string, NamedTypeDescription, std::less<>>& types() const { return types_; }
    const std::vector<TypeDescription>& explicit_refs() const { return explicit_; }
    void add_explicit(TypeDescription ref) { explicit_.push_back(std::move(ref)); }
    NamedTypeDescription* find(std::string_view id);

  private:
    std::map<std::string, NamedTypeDescription, std::less<>> types_;
    std::vector<TypeDescription> explicit_;
};

// ---- building blocks for describing operations ----

TypeDescription primitive(Primitive p);
TypeDescription unit();
TypeDescription nullable(TypeDescription inner);
TypeDescription tuple(std::vector<TypeDescription> elements);

TypeDescription describe_string(TypeCollection& c);
TypeDescription describe_list(TypeCollection& c, TypeDescription element);
TypeDescription describe_hash_map(TypeCollection& c, TypeDescription key, TypeDescription value);
TypeDescription describe_ordered_map(TypeCollection& c, TypeDescription key, TypeDescription value);
TypeDescription describe_box(TypeCollection& c, TypeDescription inner);
TypeDescription describe_shared(TypeCollection& c, TypeDescription inner);
TypeDescription describe_result(TypeCollection& c, TypeDescription ok, TypeDescription err);
TypeDescription describe_channel(TypeCollection& c, TypeDescription message);

// A struct with named fields, built in declaration order.
class StructBuilder {
  public:
    // A nullable type marks the field with registry:nullable.
    StructBuilder& field(std::string name, TypeDescription ty, std::string docs = {},
                         Attributes attributes = {});
    // A field whose description is given rather than derived from how it is stored.
    StructBuilder& override_field(std::string name, TypeDescription ty, Attributes attributes = {},
                                  std::string docs = {});
    // A field the wire never carries, in either direction: listed, but without a type.
    StructBuilder& skipped_field(std::string name, Attributes attributes = {});
    StructBuilder& container(std::string key, AttributeValue value);
    TypeDescription build();  // moves the fields out

  private:
    StructDesc desc_{Fields{Fields::Form::Named, {}}, {}};
};

inline constexpr std::string_view kSkipIf = "wire:field:skip_serializing_if";
inline constexpr std::string_view kNullableAttr = "registry:nullable";
inline constexpr std::string_view kTypeOverride = "registry:type_override";

// ---- the dump that the contract review reads ----

base::JsonValue to_json(const TypeDescription& d);
base::JsonValue to_json(const NamedTypeDescription& t);

}  // namespace ipc

#include "ipc/core_api_types.hpp"

#include <string>

#include <fmt/format.h>

#include "ipc/codec.hpp"

namespace ipc {

namespace {

using dravlin::models::Shape;
using ShapeKind = dravlin::models::Shape::Kind;

constexpr std::string_view kCoreModule = "dravlin::models";

// The interface's name of a core-API type: every one starts with "Core", so none takes the
// name of an application record.
std::string core_type_name(std::string_view name) {
    return name.starts_with("Core") ? std::string(name) : fmt::format("Core{}", name);
}

Primitive core_number(const Shape& s) {
    const bool sign = s.kind == ShapeKind::Signed;
    switch (s.bits) {
        case 8:
            return sign ? Primitive::int8 : Primitive::uint8;
        case 16:
            return sign ? Primitive::int16 : Primitive::uint16;
        case 32:
            return sign ? Primitive::int32 : Primitive::uint32;
        default:
            return sign ? Primitive::int64 : Primitive::uint64;
    }
}

// A named type, registered with `body` on its first mention.
template <class Body>
TypeDescription core_named(TypeCollection& c, std::string_view name, Body&& body) {
    const std::string id = fmt::format("{}::{}", kCoreModule, name);
    const bool fresh = c.find(id) == nullptr;
    TypeDescription ref = c.reference(id, {}, false, nullptr, nullptr);
    if (fresh) {
        TypeDescription described = body();
        NamedTypeDescription* t = c.find(id);
        t->name = core_type_name(name);
        t->module_path = std::string(kCoreModule);
        t->body = std::move(described);
    }
    return ref;
}

TypeDescription core_record(TypeCollection& c, const Shape& s) {
    return core_named(c, s.name, [&c, &s] {
        StructBuilder b;
        static const Attributes kLeftOutWhenNone{{std::string(kSkipIf), std::string("is_none")}};
        for (std::size_t i = 0; i < s.keys.size(); ++i) {
            const Shape& member = s.of[i];
            if (member.kind == ShapeKind::Omitted) {
                b.field(std::string(s.keys[i]), nullable(describe_core_shape(c, member.of.at(0))),
                        {}, kLeftOutWhenNone);
            } else {
                b.field(std::string(s.keys[i]), describe_core_shape(c, member));
            }
        }
        return b.build();
    });
}

TypeDescription core_names(TypeCollection& c, const Shape& s) {
    return core_named(c, s.name, [&s] {
        EnumDesc e;
        for (std::string_view text : s.keys)
            e.variants.emplace_back(std::string(text), VariantDescription{});
        return TypeDescription{std::move(e)};
    });
}

}  // namespace

TypeDescription describe_core_shape(TypeCollection& c, const Shape& s) {
    switch (s.kind) {
        case ShapeKind::Unit:
            return unit();
        case ShapeKind::Boolean:
            return primitive(Primitive::bool_);
        case ShapeKind::Text:
            return describe_string(c);
        case ShapeKind::Unsigned:
        case ShapeKind::Signed:
            return primitive(core_number(s));
        case ShapeKind::Json:
            return json_value_ref(c);
        case ShapeKind::Omitted:
        case ShapeKind::Nullable:
            return nullable(describe_core_shape(c, s.of.at(0)));
        case ShapeKind::List:
            return describe_list(c, describe_core_shape(c, s.of.at(0)));
        case ShapeKind::Map:
            return describe_ordered_map(c, describe_string(c), describe_core_shape(c, s.of.at(0)));
        case ShapeKind::Record:
            return core_record(c, s);
        case ShapeKind::Names:
            return core_names(c, s);
        case ShapeKind::Channel:
            return describe_channel(c, describe_core_shape(c, s.of.at(0)));
    }
    return unit();
}

// Every failure reaches the page as one text.
CommandSignature core_api_signature(TypeCollection& c, const dravlin::CommandShape& command) {
    CommandSignature s;
    s.name = fmt::format("{}{}", kCoreApiPrefix, command.name);
    s.asynchronous = command.task;
    for (const auto& [key, shape] : command.arguments)
        s.arguments.emplace_back(std::string(key), describe_core_shape(c, shape));
    TypeDescription ok = command.answer ? describe_core_shape(c, *command.answer) : unit();
    s.result = describe_result(c, std::move(ok), describe_string(c));
    return s;
}

std::vector<CommandSignature> core_api_signatures(TypeCollection& c) {
    std::vector<CommandSignature> out;
    for (const auto& command : dravlin::command_shapes())
        out.push_back(core_api_signature(c, command));
    return out;
}

}  // namespace ipc

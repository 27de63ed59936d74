// Reading the server's XML: the PROPFIND multistatus of the listing and the error
// documents of failed requests. libxml2 stays in this file.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "base/text.hpp"
#include "core/webdav.hpp"

namespace core::backup {

namespace {

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// No network, no entity expansion, no DTD: the server's document is data only.
Doc read_xml(std::string_view text) {
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    return Doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", nullptr, kOptions));
}

bool named(const xmlNode* n, std::string_view name) {
    return n && n->type == XML_ELEMENT_NODE &&
           std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

const xmlNode* child(const xmlNode* n, std::string_view name) {
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (named(c, name)) return c;
    return nullptr;
}

std::string text_of(const xmlNode* n) {
    xmlChar* content = xmlNodeGetContent(n);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

// "Sun, 09 Mar 2025 13:05:59 GMT" (RFC 1123), whole seconds.
std::optional<std::int64_t> http_date(std::string_view text) {
    std::string s(base::text::trim_ascii(text, " \t\r\n"));
    std::tm tm{};
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

bool successful_status(std::string_view line) {
    // The second whitespace-separated word, as 200 in "HTTP/1.1 200 OK".
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    while (i < line.size() && !is_space(line[i])) ++i;
    while (i < line.size() && is_space(line[i])) ++i;
    return i < line.size() && line[i] == '2';
}

base::Result<WebDavEntry> read_response(const xmlNode* response) {
    WebDavEntry entry;
    const xmlNode* href = child(response, "href");
    if (!href) return base::fail("failed to read the listing: missing field `href`");
    entry.href = text_of(href);
    const xmlNode* prop = nullptr;
    for (const xmlNode* c = response->children; c; c = c->next) {
        if (!named(c, "propstat")) continue;
        const xmlNode* status = child(c, "status");
        if (status && successful_status(text_of(status))) {
            prop = child(c, "prop");
            break;
        }
    }
    if (!prop)
        return base::fail("failed to read the listing: missing field `propstat with valid status`");
    const xmlNode* type = child(prop, "resourcetype");
    entry.folder = type && child(type, "collection");
    if (const xmlNode* modified = child(prop, "getlastmodified")) {
        auto when = http_date(text_of(modified));
        if (!when)
            return base::failf("failed to read the listing: invalid date `{}`", text_of(modified));
        entry.last_modified = *when;
    } else if (!entry.folder) {
        return base::fail("failed to read the listing: missing field `getlastmodified`");
    }
    return entry;
}

}  // namespace

base::Result<std::vector<WebDavEntry>> parse_propfind(std::string_view text) {
    std::string fixed;
    fixed.reserve(text.size());
    constexpr std::string_view kNumeric = " +0000</";
    for (std::size_t pos = 0;;) {
        auto hit = text.find(kNumeric, pos);
        fixed.append(text.substr(pos, hit == std::string_view::npos ? hit : hit - pos));
        if (hit == std::string_view::npos) break;
        fixed.append(" GMT</");
        pos = hit + kNumeric.size();
    }
    Doc doc = read_xml(fixed);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!named(root, "multistatus"))
        return base::fail("failed to read the listing: the reply is no WebDAV multistatus");
    std::vector<WebDavEntry> out;
    for (const xmlNode* c = root->children; c; c = c->next) {
        if (!named(c, "response")) continue;
        auto entry = read_response(c);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(std::move(*entry));
    }
    return out;
}

std::optional<std::string> error_document_message(std::string_view body) {
    if (body.find('<') == std::string_view::npos) return std::nullopt;
    Doc doc = read_xml(body);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!named(root, "error")) return std::nullopt;
    std::string exception;
    std::string message;
    for (const xmlNode* c = root->children; c; c = c->next) {
        if (named(c, "exception")) exception = text_of(c);
        if (named(c, "message") || named(c, "human-readable")) message = text_of(c);
    }
    message = std::string(base::text::trim_ascii(message, " \t\r\n"));
    if (message.empty() && exception.empty()) return std::nullopt;
    return message.empty() ? exception : message;
}

}  // namespace core::backup

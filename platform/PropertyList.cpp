#include "PropertyList.h"

#include "FileDescriptor.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>

namespace PropertyList {

namespace {

constexpr std::uintmax_t maxFileSize = 1 << 20;

struct Invalid {
    std::string why;
};

std::string_view trimmed(std::string_view text)
{
    const auto space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

Value parseElement(const pugi::xml_node& node, int depth)
{
    if (depth > 64)
        throw Invalid{"nested too deeply"};
    const std::string_view kind = node.name();
    if (kind == "string")
        return Value{std::string(node.child_value())};
    if (kind == "true")
        return Value{true};
    if (kind == "false")
        return Value{false};
    if (kind == "integer") {
        const std::string_view text = trimmed(node.child_value());
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw Invalid{"an integer is not a whole number in range"};
        return Value{number};
    }
    if (kind == "real") {
        const std::string text(trimmed(node.child_value()));
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE)
            throw Invalid{"a real is not a number"};
        return Value{number};
    }
    if (kind == "array") {
        Array items;
        for (const pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_element)
                items.push_back(parseElement(child, depth + 1));
        }
        return Value{std::move(items)};
    }
    if (kind == "dict") {
        Dictionary entries;
        std::optional<std::string> key;
        for (const pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (!key) {
                if (std::string_view(child.name()) != "key")
                    throw Invalid{"a dictionary value has no key"};
                key = child.child_value();
                continue;
            }
            entries.insert_or_assign(std::move(*key), parseElement(child, depth + 1));
            key.reset();
        }
        if (key)
            throw Invalid{"a dictionary key has no value"};
        return Value{std::move(entries)};
    }
    throw Invalid{"unsupported element <" + std::string(kind) + ">"};
}

} // namespace

std::variant<Value, ReadError> parse(std::string_view document, std::string_view name)
{
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_buffer(document.data(), document.size(), pugi::parse_default,
                                                          pugi::encoding_utf8);
    if (!parsed)
        return ReadError{std::string(name) + " is not well-formed XML: " + parsed.description()};
    const pugi::xml_node plist = xml.document_element();
    if (std::string_view(plist.name()) != "plist")
        return ReadError{std::string(name) + " is not a property list"};
    pugi::xml_node root;
    for (const pugi::xml_node child : plist.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (root)
            return ReadError{std::string(name) + " holds more than one root value"};
        root = child;
    }
    if (!root)
        return ReadError{std::string(name) + " is empty"};
    try {
        return parseElement(root, 0);
    } catch (const Invalid& invalid) {
        return ReadError{std::string(name) + " is not a valid property list: " + invalid.why};
    }
}

std::variant<Value, ReadError> read(const std::filesystem::path& file)
{
    const std::string name = file.string();
    // A FIFO or a device in the file's place is refused, never waited on.
    const FileDescriptor fd = openRegularFile(file, O_RDONLY);
    if (fd.get() < 0)
        return ReadError{"Could not read " + name + ": "
                         + (errno == EINVAL ? std::string("not a regular file") : std::strerror(errno))};
    // Read in pieces up to one byte past the limit: an Info.plist is a few hundred
    // bytes, and a buffer of the whole limit would cost the helpers' start a
    // megabyte of fresh pages.
    std::string bytes;
    char piece[16384];
    while (bytes.size() <= maxFileSize) {
        const ssize_t got = ::read(
            fd.get(), piece,
            static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof piece, maxFileSize + 1 - bytes.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ReadError{"Could not read " + name + ": " + std::strerror(errno)};
        if (got == 0)
            break;
        bytes.append(piece, static_cast<std::size_t>(got));
    }
    if (bytes.size() > maxFileSize)
        return ReadError{name + " is too large to be a property list"};
    return parse(bytes, name);
}

std::optional<std::string> string(const Value& root, std::string_view key)
{
    const Dictionary* entries = root.dictionary();
    if (!entries)
        return std::nullopt;
    const auto found = entries->find(key);
    if (found == entries->end() || !found->second.string())
        return std::nullopt;
    return *found->second.string();
}

} // namespace PropertyList

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A Unicode text of a synchronised script (UTF-8), compared as a Unicode
// string: two texts that differ only in their normalisation form are equal.
//
// A plain value whose bytes are immutable and shared between copies, so that
// copying a whole library (which every merge does several times) costs no
// text copies. Changing a text gives it bytes of its own.
class ScriptSyncText {
public:
    ScriptSyncText() = default;
    ScriptSyncText(std::string text); // NOLINT: implicit, a text is built from a string
    ScriptSyncText(const char* text)
        : ScriptSyncText(std::string(text))
    {
    } // NOLINT
    explicit ScriptSyncText(std::string_view text)
        : ScriptSyncText(std::string(text))
    {
    }

    const std::string& str() const { return bytes_ ? *bytes_ : empty_; }
    operator const std::string&() const { return str(); } // NOLINT: reads like the string it is
    std::string_view view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }

    ScriptSyncText& operator+=(std::string_view suffix);

    // Unicode canonical equivalence. Texts that are not well-formed UTF-8
    // equal only identical bytes.
    friend bool operator==(const ScriptSyncText& a, const ScriptSyncText& b)
    {
        return a.bytes_ == b.bytes_ || canonicallyEqual(a.view(), b.view());
    }
    static bool canonicallyEqual(std::string_view a, std::string_view b);

private:
    std::shared_ptr<const std::string> bytes_;
    static const std::string empty_;
};

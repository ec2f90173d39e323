#include "ScriptSyncText.h"

#include "Utf8Validation.h"

#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <optional>

namespace {

bool isAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

icu::StringPiece piece(std::string_view text)
{
    return {text.data(), static_cast<int32_t>(text.size())};
}

// The canonical decomposition of well-formed UTF-8, or nothing when ICU fails.
std::optional<std::string> canonicalDecomposition(const icu::Normalizer2& nfd, std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd.normalize(icu::UnicodeString::fromUTF8(piece(text)), status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string utf8;
    decomposed.toUTF8String(utf8);
    return utf8;
}

} // namespace

const std::string ScriptSyncText::empty_;

ScriptSyncText::ScriptSyncText(std::string text)
{
    if (!text.empty())
        bytes_ = std::make_shared<const std::string>(std::move(text));
}

ScriptSyncText& ScriptSyncText::operator+=(std::string_view suffix)
{
    if (!suffix.empty()) {
        std::string joined;
        joined.reserve(size() + suffix.size());
        joined += str();
        joined += suffix;
        bytes_ = std::make_shared<const std::string>(std::move(joined));
    }
    return *this;
}

bool ScriptSyncText::canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Different ASCII texts are never canonically equivalent: ASCII has no
    // decompositions and no combining marks.
    if (isAscii(a) && isAscii(b))
        return false;
    if (!Utf8Validation::isValid(a) || !Utf8Validation::isValid(b))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfc == nullptr || nfd == nullptr)
        return false;
    // Canonically equivalent texts share one NFC form, so two different texts
    // that are both already in NFC (the usual case) are not equivalent.
    UErrorCode checkStatus = U_ZERO_ERROR;
    const bool bothComposed = nfc->isNormalizedUTF8(piece(a), checkStatus)
                              && nfc->isNormalizedUTF8(piece(b), checkStatus);
    if (U_SUCCESS(checkStatus) && bothComposed)
        return false;
    const std::optional<std::string> da = canonicalDecomposition(*nfd, a);
    const std::optional<std::string> db = canonicalDecomposition(*nfd, b);
    return da && db && *da == *db;
}

// The four content texts of the Content Description Object, as fixed UTF-16 fields,
// and their conversion from the host's strings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "asf/asf_layout.h"

namespace qelvano::asf {

struct ContentTexts {
    std::array<char16_t, kTitleUnits> title{};
    std::array<char16_t, kAuthorUnits> author{};
    std::array<char16_t, kNoticeUnits> notice{}; // the rights notice
    std::array<char16_t, kDescriptionUnits> description{};
};

// System code page text to UTF-16. On Linux the system code page is UTF-8; a byte that
// does not belong to a well-formed UTF-8 sequence (the maximal ill-formed part of one)
// becomes U+FFFD, so nothing is silently dropped or misread as another character.
std::u16string CodePageToUtf16(const char *text);

// Stores text in field, zero-filled, truncated to the field without splitting a
// surrogate pair. A null text leaves the field as it was.
void StoreText(std::span<char16_t> field, const char16_t *text);
void StoreText(std::span<char16_t> field, const char *codePageText);

} // namespace qelvano::asf

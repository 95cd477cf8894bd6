/*
 * Decodes zero-terminated UTF-8 into UTF-16 and stores text in fixed-size fields. Narrow text is
 * decoded whole, then takes the same path as UTF-16 text, so truncation counts UTF-16 units, not
 * bytes. Malformed input yields replacement characters, not an error.
 */
#include "asf/content_text.h"

#include <algorithm>

namespace qelvano::asf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        // The subtraction leaves 20 bits, ten for each half: U+1F600 gives 0xF600, stored as D83D
        // DE00.
        out.push_back(char16_t(0xD800 | (c >> 10)));
        out.push_back(char16_t(0xDC00 | (c & 0x3FF)));
    }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

} // namespace

std::u16string CodePageToUtf16(const char *text)
{
    std::u16string out;
    if (!text)
        return out;
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    while (*p) {
        uint8_t lead = *p++;
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        // Sequence length and the range allowed for the second byte, which excludes
        // overlong forms, surrogates and values above U+10FFFF.
        int more;
        uint8_t low = 0x80, high = 0xBF;
        char32_t c;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            c = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            AppendUtf16(out, kReplacement);
            continue;
        }
        bool whole = true;
        for (int i = 0; i < more; i++, low = 0x80, high = 0xBF) {
            // The terminating zero is below low too, so a cut-off sequence never reads past the
            // end. E2 82 41 gives U+FFFD, then 'A'.
            if (*p < low || *p > high) {
                whole = false; // the byte that breaks the sequence starts the next one
                break;
            }
            c = c << 6 | (*p++ & 0x3F);
        }
        AppendUtf16(out, whole ? c : kReplacement);
    }
    return out;
}

void StoreText(std::span<char16_t> field, const char16_t *text)
{
    if (!text)
        return;
    size_t n = 0;
    while (n < field.size() && text[n])
        n++;
    // A high surrogate whose partner does not fit is left out.
    if (n == field.size() && n > 0 && IsHighSurrogate(text[n - 1]))
        n--;
    // Clears what a longer earlier text left behind, so text must not point into field. A text
    // that fills the field has no terminating zero.
    std::fill(field.begin(), field.end(), u'\0');
    std::copy_n(text, n, field.begin());
}

void StoreText(std::span<char16_t> field, const char *codePageText)
{
    // Checked before decoding, which turns null into an empty string that would clear the field.
    if (!codePageText)
        return;
    std::u16string wide = CodePageToUtf16(codePageText);
    StoreText(field, wide.c_str());
}

} // namespace qelvano::asf

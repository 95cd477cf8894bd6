// The content texts: system code page (UTF-8) and UTF-16 forms, truncation to the fields.
#include <gtest/gtest.h>

#include "asf/content_text.h"
#include "asf_test_support.h"

using namespace asftest;
using qelvano::asf::CodePageToUtf16;
using qelvano::asf::CreateAsfWriter;

TEST(ContentText, CodePageIsUtf8WithReplacementForBadBytes)
{
    struct Case {
        const char *in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"Gate 3", u"Gate 3"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},       // two-byte forms
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"}, // three-byte forms
        {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},           // four bytes: a surrogate pair
        {"a\xFF" "b", u"a\uFFFDb"},                    // never a UTF-8 byte
        {"a\xC3", u"a\uFFFD"},                         // cut off at the end
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
        {"\xE6\x97" "x", u"\uFFFDx"},                  // truncated sequence, one mark
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\x80\xBF", u"\uFFFD\uFFFD"},                 // stray continuation bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CodePageToUtf16(c.in), c.out);
    }
    EXPECT_EQ(CodePageToUtf16(nullptr), u"");
}

namespace {

// The four fields of the content description object of a file opened on the sink.
std::vector<std::u16string> Fields(qelvano::asf::AsfWriter &w)
{
    Capture cap;
    cap.Attach(w);
    EXPECT_EQ(w.OpenToSink(), 0);
    w.Close();
    const uint8_t *p = &cap.file[30];
    EXPECT_EQ(U64(p + 16), 274u);
    const uint16_t lengths[] = {40, 40, 60, 100, 0};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(U16(p + 24 + 2 * i), lengths[i]);
    std::vector<std::u16string> out;
    size_t at = 34;
    for (int i = 0; i < 4; i++) {
        std::u16string s;
        for (size_t j = 0; j < lengths[i] / 2u; j++)
            s.push_back(char16_t(U16(p + at + 2 * j)));
        out.push_back(s);
        at += lengths[i];
    }
    return out;
}

std::u16string Padded(std::u16string s, size_t n) { return s.append(n - s.size(), u'\0'); }

} // namespace

TEST(ContentText, FieldsAreTruncatedAndZeroFilled)
{
    auto w = CreateAsfWriter();
    auto empty = Fields(*w);
    EXPECT_EQ(empty[0], std::u16string(20, u'\0'));
    EXPECT_EQ(empty[3], std::u16string(50, u'\0'));

    w->SetContentText("Front door", "Recorder \xC3\xA9", "(c) nobody",
                      "A description that is much longer than the fifty units its field "
                      "holds, so it is cut");
    auto f = Fields(*w);
    EXPECT_EQ(f[0], Padded(u"Front door", 20));
    EXPECT_EQ(f[1], Padded(u"Recorder \u00E9", 20));
    EXPECT_EQ(f[2], Padded(u"(c) nobody", 30));
    EXPECT_EQ(f[3], u"A description that is much longer than the fifty u");

    // Null texts leave their fields; a surrogate pair is never cut in half.
    std::u16string title = std::u16string(19, u'x') + u"\U0001F4F7";
    w->SetContentTextWide(title.c_str(), nullptr, u"", nullptr);
    f = Fields(*w);
    EXPECT_EQ(f[0], Padded(std::u16string(19, u'x'), 20));
    EXPECT_EQ(f[1], Padded(u"Recorder \u00E9", 20));
    EXPECT_EQ(f[2], std::u16string(30, u'\0'));
    EXPECT_EQ(f[3].substr(0, 2), u"A ");
    w->SetContentText(nullptr, nullptr, nullptr, "\xFF");
    f = Fields(*w);
    EXPECT_EQ(f[3], Padded(u"\uFFFD", 50));
}

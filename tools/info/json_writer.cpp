/*
 * Streams JSON text as the calls come in, keeping just a stack with one flag per open level and a
 * flag for a name that waits for its value. Names, values and opening brackets pass through
 * BeforeValue, which writes the comma, line break and indentation unless the value follows its
 * name. The caller keeps the order: a name before each member's value, and a close for each level
 * opened.
 */
#include "tools/info/json_writer.h"

#include <cinttypes>
#include <cmath>

namespace qelvano::info {

void JsonWriter::Indent()
{
    std::fputc('\n', out_);
    for (size_t i = 0; i < hasItems_.size(); ++i)
        std::fputs("  ", out_);
}

void JsonWriter::BeforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasItems_.empty()) {
        if (hasItems_.back())
            std::fputc(',', out_);
        hasItems_.back() = true;
        Indent();
    }
}

void JsonWriter::Open(char bracket)
{
    BeforeValue();
    std::fputc(bracket, out_);
    hasItems_.push_back(false);
}

void JsonWriter::Close(char bracket)
{
    const bool items = hasItems_.back();
    hasItems_.pop_back();
    // An empty object or array closes on the same line, as {} or [].
    if (items)
        Indent();
    std::fputc(bracket, out_);
    if (hasItems_.empty())
        std::fputc('\n', out_);
}

void JsonWriter::Key(std::string_view name)
{
    BeforeValue();
    Quoted(name);
    std::fputs(": ", out_);
    afterKey_ = true;
}

void JsonWriter::String(std::string_view text)
{
    BeforeValue();
    Quoted(text);
}

void JsonWriter::Quoted(std::string_view text)
{
    std::fputc('"', out_);
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
        // characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': std::fputs("\\\"", out_); break;
        case '\\': std::fputs("\\\\", out_); break;
        case '\n': std::fputs("\\n", out_); break;
        case '\t': std::fputs("\\t", out_); break;
        default:
            if (c < 0x20)
                std::fprintf(out_, "\\u%04x", unsigned(c));
            else
                std::fputc(c, out_);
        }
    }
    std::fputc('"', out_);
}

void JsonWriter::Int(int64_t value)
{
    BeforeValue();
    std::fprintf(out_, "%" PRId64, value);
}

void JsonWriter::Double(double value, int decimals)
{
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value))
        return Null();
    BeforeValue();
    std::fprintf(out_, "%.*f", decimals, value);
}

void JsonWriter::Bool(bool value)
{
    BeforeValue();
    std::fputs(value ? "true" : "false", out_);
}

void JsonWriter::Null()
{
    BeforeValue();
    std::fputs("null", out_);
}

} // namespace qelvano::info

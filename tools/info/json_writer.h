// JsonWriter: writes one JSON document to a FILE, indented two spaces a level, with
// strings escaped as RFC 8259 asks (control characters as \u00XX; other bytes as they
// are, so UTF-8 passes through).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qelvano::info {

class JsonWriter {
public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The name of the next member of the current object.
    void Key(std::string_view name);

    void String(std::string_view text);
    void Int(int64_t value);
    void Double(double value, int decimals);
    void Bool(bool value);
    void Null();

    // Shorthands for a member and its value.
    template <class T> void Member(std::string_view name, const T &value)
    {
        Key(name);
        Value(value);
    }

private:
    void Value(std::string_view v) { String(v); }
    void Value(const char *v) { String(v); }
    void Value(const std::string &v) { String(v); }
    void Value(bool v) { Bool(v); }
    template <class T> void Value(const T &v) { Int(int64_t(v)); }
    void Open(char bracket);
    void Close(char bracket);
    // Separates and indents a new value, unless it follows its key.
    void BeforeValue();
    void Indent();
    void Quoted(std::string_view text);

    std::FILE *out_;
    std::vector<bool> hasItems_; // per open level
    bool afterKey_ = false;
};

} // namespace qelvano::info

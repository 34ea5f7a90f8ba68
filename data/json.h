// The one JSON reader of the project: a pull reader over one JSON text in memory, used by
// the journal and by qeltool load. It walks nesting with an explicit stack (never
// recursion), refuses nesting deeper than its limit, and checks the grammar strictly
// (numbers with leading zeros, control bytes in strings and broken escapes are faults).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum JsonKind {
    JSON_END = 0,  // the text ended after one whole value (and blanks)
    JSON_OBJECT,   // '{'
    JSON_OBJECT_END,
    JSON_ARRAY,  // '['
    JSON_ARRAY_END,
    JSON_KEY,     // a member's name (Text)
    JSON_STRING,  // Text is the decoded string
    JSON_NUMBER,  // Text is the number as written
    JSON_TRUE,
    JSON_FALSE,
    JSON_NULL,
    JSON_ERROR,  // Why says what is wrong, Where where
};

// Nesting deeper than this is refused by default: a record's dump nests three deep.
constexpr int JSON_MAX_DEPTH = 32;

class JsonReader {
  public:
    JsonReader(const char *p, size_t n, int max_depth = JSON_MAX_DEPTH)
        : p_(p), start_(p), end_(p + n), max_depth_(max_depth) {}

    // The next token; after JSON_END or JSON_ERROR every call returns the same again.
    JsonKind Next();
    // The text of the last KEY, STRING or NUMBER; valid until the next call of Next.
    std::string_view Text() const { return text_; }
    // Why the reader stopped at JSON_ERROR, and the offset in the text where.
    const std::string &Why() const { return why_; }
    size_t Where() const { return static_cast<size_t>(bad_ - start_); }
    // The offset just past the last token read.
    size_t At() const { return static_cast<size_t>(p_ - start_); }
    // Open objects and arrays around the reader's position.
    int Depth() const { return static_cast<int>(stack_.size()); }
    // Skips the rest of the value whose first token (OBJECT or ARRAY) was just read;
    // false at a fault.
    bool SkipValue();

  private:
    enum State { VALUE, FIRST_KEY, KEY, AFTER_MEMBER, FIRST_ELEMENT, AFTER_ELEMENT, DONE };
    JsonKind Fail(const char *at, std::string why);
    JsonKind Value();
    JsonKind String(JsonKind kind);
    JsonKind Number();
    void Blank();
    // After a value: what the surrounding container expects next.
    void Close();

    const char *p_, *start_, *end_;
    int max_depth_;
    State state_ = VALUE;
    bool failed_ = false, done_ = false;
    std::vector<char> stack_;  // '{' or '['
    std::string_view text_;
    std::string decoded_;
    std::string why_;
    const char *bad_ = nullptr;
};

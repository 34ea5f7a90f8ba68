// The pull JSON reader: a small state machine over the text, its nesting on a stack.
#include "data/json.h"

#include <cstring>

#include "screen/cp437.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The UTF-8 bytes of code point u, appended to s.
void PutUtf8(std::string &s, uint32_t u) {
    // Four bytes hold the longest UTF-8 form. The call that fills b runs before append reads it,
    // as arguments are evaluated first.
    char b[4];
    s.append(b, Utf8Encode(u, b));
}

// Four hex digits at p; false on any other character.
bool Hex4(const char *p, uint32_t &u) {
    // Reads four characters with no bound of its own, so the caller checks that they are there.
    // Each digit shifts the earlier ones up: "00e9" gives 0xE9. After false, u holds only part of
    // a value.
    u = 0;
    for (int i = 0; i < 4; i++) {
        const char c = p[i];
        u <<= 4;
        if (c >= '0' && c <= '9')
            u |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            u |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            u |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

}  // namespace

JsonKind JsonReader::Fail(const char *at, std::string why) {
    // The first fault holds: a later one changes neither the reason nor the place, and failed_
    // makes Next repeat JSON_ERROR.
    if (!failed_) {
        failed_ = true;
        bad_ = at;
        why_ = std::move(why);
    }
    return JSON_ERROR;
}

void JsonReader::Blank() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) p_++;
}

// A container's end must pop the stack before this runs, so that the top is the container around
// the finished value. In [{}] the '}' pops '{', leaving '[' and so AFTER_ELEMENT.
void JsonReader::Close() {
    if (stack_.empty())
        state_ = DONE;
    else
        state_ = stack_.back() == '{' ? AFTER_MEMBER : AFTER_ELEMENT;
}

// Each call goes on from state_, which says what the grammar allows at p_, and returns one token.
// Only a comma goes round the loop again, since it is no token itself.
JsonKind JsonReader::Next() {
    if (failed_) return JSON_ERROR;
    if (done_) return JSON_END;
    for (;;) {
        Blank();
        switch (state_) {
            case VALUE: return Value();
            case FIRST_KEY:
                // An object may close here but not in KEY, the state after a comma, so {"a":1,}
                // fails for want of a key.
                if (p_ < end_ && *p_ == '}') {
                    p_++;
                    stack_.pop_back();
                    Close();
                    return JSON_OBJECT_END;
                }
                [[fallthrough]];
            case KEY: {
                if (p_ >= end_ || *p_ != '"') return Fail(p_, "a key is missing");
                if (String(JSON_KEY) == JSON_ERROR) return JSON_ERROR;
                Blank();
                if (p_ >= end_ || *p_ != ':') return Fail(p_, "':' is missing after a key");
                p_++;
                // String leaves the state alone for a key; the member is finished only when its
                // value calls Close.
                state_ = VALUE;
                return JSON_KEY;
            }
            case AFTER_MEMBER:
            case AFTER_ELEMENT: {
                // Kept in a constant because Close changes state_ before the return below chooses
                // its token.
                const char close = state_ == AFTER_MEMBER ? '}' : ']';
                if (p_ < end_ && *p_ == ',') {
                    p_++;
                    state_ = state_ == AFTER_MEMBER ? KEY : VALUE;
                    continue;
                }
                if (p_ < end_ && *p_ == close) {
                    p_++;
                    stack_.pop_back();
                    Close();
                    return close == '}' ? JSON_OBJECT_END : JSON_ARRAY_END;
                }
                return Fail(p_, std::string("',' or '") + close + "' is missing");
            }
            case FIRST_ELEMENT:
                // Only an array without elements ends here. After a comma the state is VALUE,
                // where the ']' of [1,] is refused.
                if (p_ < end_ && *p_ == ']') {
                    p_++;
                    stack_.pop_back();
                    Close();
                    return JSON_ARRAY_END;
                }
                return Value();
            case DONE:
                if (p_ != end_) return Fail(p_, "more after the value");
                done_ = true;
                return JSON_END;
        }
    }
}

JsonKind JsonReader::Value() {
    if (p_ >= end_) return Fail(p_, "a value is missing");
    const char c = *p_;
    if (c == '{' || c == '[') {
        // Tested before the push, so max_depth_ containers may be open at once: with a limit of
        // 32, the 33rd opening bracket fails.
        if (static_cast<int>(stack_.size()) >= max_depth_)
            return Fail(p_, "nested more than " + std::to_string(max_depth_) + " deep");
        p_++;
        stack_.push_back(c);
        state_ = c == '{' ? FIRST_KEY : FIRST_ELEMENT;
        return c == '{' ? JSON_OBJECT : JSON_ARRAY;
    }
    JsonKind k;
    if (c == '"') {
        k = String(JSON_STRING);
    } else if (c == '-' || IsDigit(c)) {
        k = Number();
    } else if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
        // What follows the word is not looked at here: in "nullx" the x is refused by the next
        // call.
        p_ += 4;
        k = JSON_NULL;
    } else if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
        p_ += 4;
        k = JSON_TRUE;
    } else if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
        p_ += 5;
        k = JSON_FALSE;
    } else {
        return Fail(p_, "not a JSON value");
    }
    // Containers returned above without Close, since their value ends only at the closing bracket.
    if (k != JSON_ERROR) Close();
    return k;
}

// Expects p_ on the opening quote. Text becomes a view of the input when there is no escape, and
// otherwise of decoded_, which the next string with an escape overwrites.
JsonKind JsonReader::String(JsonKind kind) {
    const char *open = p_++;
    // Most strings hold no escape: they are handed out where they stand.
    const char *q = p_;
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) q++;
    if (q < end_ && *q == '"') {
        text_ = std::string_view(p_, static_cast<size_t>(q - p_));
        p_ = q + 1;
        return kind;
    }
    // The scan stopped at a backslash, a control byte or the end of the text; what came before it
    // is kept and decoding goes on from there.
    decoded_.assign(p_, q);
    p_ = q;
    while (p_ < end_ && *p_ != '"') {
        const char c = *p_++;
        if (static_cast<unsigned char>(c) < 0x20)
            return Fail(p_ - 1, "a control character inside a string");
        if (c != '\\') {
            decoded_ += c;
            continue;
        }
        // A backslash as the last byte leaves the loop and is reported as an unclosed string.
        if (p_ >= end_) break;
        const char e = *p_++;
        switch (e) {
            case '"': decoded_ += '"'; break;
            case '\\': decoded_ += '\\'; break;
            case '/': decoded_ += '/'; break;
            case 'b': decoded_ += '\b'; break;
            case 'f': decoded_ += '\f'; break;
            case 'n': decoded_ += '\n'; break;
            case 'r': decoded_ += '\r'; break;
            case 't': decoded_ += '\t'; break;
            case 'u': {
                uint32_t u;
                if (end_ - p_ < 4 || !Hex4(p_, u))
                    return Fail(p_, "a \\u escape needs four hex digits");
                p_ += 4;
                if (u >= 0xD800 && u < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    uint32_t lo;
                    if (!Hex4(p_ + 2, lo))
                        return Fail(p_ + 2, "a \\u escape needs four hex digits");
                    if (lo < 0xDC00 || lo > 0xDFFF) return Fail(p_, "a broken surrogate pair");
                    p_ += 6;
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                } else if (u >= 0xD800 && u < 0xE000) {
                    return Fail(p_, "a broken surrogate pair");
                }
                PutUtf8(decoded_, u);
                break;
            }
            default: return Fail(p_ - 1, "an unknown escape in a string");
        }
    }
    if (p_ >= end_) return Fail(open, "a string without its closing quote");
    p_++;
    text_ = decoded_;
    return kind;
}

// Checks the form only and hands out the text unconverted, so range is left to the caller. p_
// moves only once the whole number is sound.
JsonKind JsonReader::Number() {
    const char *s = p_, *q = p_;
    if (*q == '-') q++;
    if (q >= end_ || !IsDigit(*q)) return Fail(s, "not a JSON value");
    // "0", "-0" and "0.5" pass; "012" is refused, with all its digits in the message.
    if (*q == '0' && q + 1 < end_ && IsDigit(q[1])) {
        const char *e = q;
        while (e < end_ && IsDigit(*e)) e++;
        return Fail(s, "the number " + std::string(s, e) + " has a leading zero");
    }
    while (q < end_ && IsDigit(*q)) q++;
    if (q < end_ && *q == '.') {
        q++;
        if (q >= end_ || !IsDigit(*q)) return Fail(q, "a number without digits after its '.'");
        while (q < end_ && IsDigit(*q)) q++;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        q++;
        if (q < end_ && (*q == '+' || *q == '-')) q++;
        if (q >= end_ || !IsDigit(*q)) return Fail(q, "a number without digits in its exponent");
        while (q < end_ && IsDigit(*q)) q++;
    }
    text_ = std::string_view(s, static_cast<size_t>(q - s));
    p_ = q;
    return JSON_NUMBER;
}

bool JsonReader::SkipValue() {
    // Depth already counts the container just opened, so its end is the one that brings the depth
    // one lower. After '{' of {"a":[1]} the target is 0: ']' leaves 1 and '}' leaves 0.
    const int target = Depth() - 1;
    for (;;) {
        const JsonKind k = Next();
        if (k == JSON_ERROR || k == JSON_END) return false;
        if ((k == JSON_OBJECT_END || k == JSON_ARRAY_END) && Depth() == target) return true;
    }
}

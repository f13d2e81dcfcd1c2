#include "common/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_number_text.hpp"
#include "common/utf8.hpp"

// The fault descriptions and the way positions are counted follow the wide-spread serde_json
// reader, so messages read the same as the tools our peers use: the line is 1-based, the column
// is the number of bytes of that line up to the byte in question (0 for an empty input).

namespace common {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

// Thrown inside the reader only; read_json turns it into an Error.
struct ParseFailure {
    std::string what;
    std::size_t index;  // the offset whose position is reported
};

class Reader {
public:
    Reader(std::string_view text, const JsonReadOptions& options) : text_(text), options_(options) {}

    Json read_document() {
        if (options_.reject_bom && text_.starts_with("\xEF\xBB\xBF")) fail_at_next("byte order mark not allowed");
        Json value = read_value();
        if (skip_white_space()) fail_at_next("trailing characters");
        return value;
    }

    std::string position_text(std::size_t index) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
    }

private:
    // Reported after the bytes consumed so far.
    [[noreturn]] void fail(std::string what) const { throw ParseFailure{std::move(what), pos_}; }
    // Reported at the byte about to be read (the last byte at the end of the input).
    [[noreturn]] void fail_at_next(std::string what) const {
        throw ParseFailure{std::move(what), std::min(text_.size(), pos_ + 1)};
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Skips JSON white space; true when a byte follows.
    bool skip_white_space() {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
            ++pos_;
        }
        return false;
    }

    bool next_is_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    Json read_value() {
        if (!skip_white_space()) fail_at_next("EOF while parsing a value");
        switch (peek()) {
            case 'n': ++pos_; read_ident("ull"); return nullptr;
            case 't': ++pos_; read_ident("rue"); return true;
            case 'f': ++pos_; read_ident("alse"); return false;
            case '"': ++pos_; return read_string();
            case '[': return read_nested([this] { return read_array(); });
            case '{': return read_nested([this] { return read_object(); });
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
                fail_at_next("expected value");
        }
    }

    template <class ReadContainer>
    Json read_nested(ReadContainer read_container) {
        if (++depth_ >= options_.max_depth) fail_at_next("recursion limit exceeded");
        ++pos_;
        Json value = read_container();
        --depth_;
        return value;
    }

    void read_ident(std::string_view rest) {
        for (const char expected : rest) {
            if (at_end()) fail("EOF while parsing a value");
            if (text_[pos_++] != expected) fail("expected ident");
        }
    }

    // Passes over a number's text; true when it has neither fraction nor exponent.
    bool scan_number() {
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (at_end()) fail("EOF while parsing a value");
        const char first = text_[pos_++];
        if (first < '0' || first > '9') fail("invalid number");
        if (first == '0' && next_is_digit()) fail_at_next("invalid number");
        while (next_is_digit()) ++pos_;
        bool is_integer = true;
        if (!at_end() && peek() == '.') {
            is_integer = false;
            ++pos_;
            if (!next_is_digit()) fail_at_next(at_end() ? "EOF while parsing a value" : "invalid number");
            while (next_is_digit()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_integer = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) fail("EOF while parsing a value");
            if (!next_is_digit()) {
                ++pos_;
                fail("invalid number");
            }
            while (next_is_digit()) ++pos_;
        }
        return is_integer;
    }

    Json read_number() {
        const std::size_t start = pos_;
        const bool is_integer = scan_number();
        const std::string_view number = text_.substr(start, pos_ - start);
        if (is_integer) {
            if (auto integer = integer_value(number, number.starts_with('-'))) return *integer;
        }
        if (options_.keep_number_text) return json_number_text(number);
        return double_value(number);
    }

    // An integer that fits 64 bits: unsigned when not negative, signed when negative.
    // "-0" and anything wider are left to the double reading.
    static std::optional<Json> integer_value(std::string_view number, bool negative) {
        const std::string_view digits = negative ? number.substr(1) : number;
        std::uint64_t magnitude = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        if (!negative) return Json(magnitude);
        constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (magnitude == 0 || magnitude > limit) return std::nullopt;
        return Json(static_cast<std::int64_t>(0 - magnitude));
    }

    Json double_value(std::string_view number) const {
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc::result_out_of_range) {
            // Too small rounds to zero; too large is refused rather than becoming infinite.
            if (decimal_exponent(number) > 0) fail("number out of range");
            return number.starts_with('-') ? -0.0 : 0.0;
        }
        if (error != std::errc() || end != number.data() + number.size()) fail("invalid number");
        return value;
    }

    // The sign of the number's order of magnitude is all that is needed here: out-of-range values
    // lie far beyond 1 or far below it.
    static long long decimal_exponent(std::string_view number) {
        if (number.starts_with('-')) number.remove_prefix(1);
        const std::size_t e = number.find_first_of("eE");
        const std::string_view mantissa = number.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = number.substr(e + 1);
            const bool minus = digits.starts_with('-');
            if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
            for (const char c : digits) {
                exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);
            }
            if (minus) exponent = -exponent;
        }
        const std::size_t first_significant = mantissa.find_first_not_of("0.");
        if (first_significant == std::string_view::npos) return 0;
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const auto integer_digits = static_cast<long long>(point) - static_cast<long long>(first_significant);
        return exponent + (integer_digits > 0 ? integer_digits : integer_digits + 1);
    }

    std::string read_string() {
        std::string out;
        while (true) {
            if (at_end()) fail("EOF while parsing a string");
            const char c = text_[pos_++];
            if (c == '"') break;
            if (c == '\\') {
                read_escape(out);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                fail(kControlCharacter);
            } else {
                out.push_back(c);
            }
        }
        // Escapes always give valid UTF-8, so only raw bytes can make this fail.
        if (!is_valid_utf8(out)) fail("invalid unicode code point");
        return out;
    }

    // Passes over a string after its opening quote. Nothing is decoded, so any escape of the right
    // form passes, a lone surrogate too.
    void skip_string() {
        const std::size_t start = pos_;
        while (true) {
            if (at_end()) fail("EOF while parsing a string");
            const char c = text_[pos_++];
            if (c == '"') break;
            if (c == '\\') {
                if (at_end()) fail("EOF while parsing a string");
                const char escape = text_[pos_++];
                if (escape == 'u') {
                    read_hex4();
                } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                    fail("invalid escape");
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                fail(kControlCharacter);
            }
        }
        if (!is_valid_utf8(text_.substr(start, pos_ - 1 - start))) fail("invalid unicode code point");
    }

    void read_escape(std::string& out) {
        if (at_end()) fail("EOF while parsing a string");
        switch (text_[pos_++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': read_unicode_escape(out); break;
            default: fail("invalid escape");
        }
    }

    void read_unicode_escape(std::string& out) {
        const char32_t unit = read_hex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (unit < 0xD800 || unit > 0xDBFF) {
            append_utf8(out, unit);
            return;
        }
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) fail("EOF while parsing a string");
            if (text_[pos_++] != expected) fail("unexpected end of hex escape");
        }
        const char32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    }

    char32_t read_hex4() {
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            fail("EOF while parsing a string");
        }
        char32_t value = 0;
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) valid = false;
            value = (value << 4) | static_cast<char32_t>(digit & 0xF);
        }
        if (!valid) fail("invalid escape");
        return value;
    }

    // Moves to the next element of a list or an object: past its comma (none before the first).
    // False when the container closes instead.
    bool next_element(char closer, bool first) {
        const bool list = closer == ']';
        if (!skip_white_space()) fail_at_next(list ? "EOF while parsing a list" : "EOF while parsing an object");
        if (peek() == closer) {
            ++pos_;
            return false;
        }
        if (!first) {
            if (peek() != ',') fail_at_next(list ? "expected `,` or `]`" : "expected `,` or `}`");
            ++pos_;
            if (skip_white_space() && peek() == closer) fail_at_next("trailing comma");
        }
        return true;
    }

    // Up to the first byte of a member's key, past its opening quote.
    void start_key() {
        if (!skip_white_space()) fail_at_next("EOF while parsing a value");
        if (peek() != '"') fail_at_next("key must be a string");
        ++pos_;
    }

    Json read_array() {
        Json array = Json::array();
        for (bool first = true; next_element(']', first); first = false) array.push_back(read_value());
        return array;
    }

    Json read_object() {
        Json object = Json::object();
        // The map's own vector: its lookups by key are linear, so keys are found through a hash
        // index instead, which keeps a line with many keys from turning quadratic.
        auto& entries = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        std::unordered_map<std::string, std::size_t> index_of_key;
        // Only the document's own object is filtered; the members it keeps are read whole.
        const bool filtered = depth_ == 1 && options_.keep_member;
        for (bool first = true; next_element('}', first); first = false) {
            start_key();
            std::optional<std::string> key = filtered ? read_kept_key() : read_string();
            if (!key) {
                read_colon();
                skip_value();
                continue;
            }
            const auto existing = index_of_key.find(*key);
            if (existing != index_of_key.end() && options_.reject_duplicate_keys) {
                fail("duplicate field `" + *key + "`");
            }
            read_colon();
            Json value = read_value();
            if (existing != index_of_key.end()) {
                entries[existing->second].second = std::move(value);
            } else {
                index_of_key.emplace(*key, entries.size());
                entries.emplace_back(std::move(*key), std::move(value));
            }
        }
        return object;
    }

    // The key of a member of a filtered object, when that member is kept. A key that no strict
    // reading can hold (it escapes a lone surrogate) names no member anyone keeps.
    std::optional<std::string> read_kept_key() {
        const std::size_t quote = pos_ - 1;
        skip_string();
        auto key = read_json(text_.substr(quote, pos_ - quote));
        if (!key || !options_.keep_member(key->get_ref<const std::string&>())) return std::nullopt;
        return std::move(key->get_ref<std::string&>());
    }

    // Passes over one value without holding it. Nesting is followed with a list of the brackets
    // still open instead of recursion, so no depth is too deep to pass over.
    void skip_value() {
        std::vector<char> closers;  // innermost last
        while (true) {
            if (!skip_white_space()) fail_at_next("EOF while parsing a value");
            bool first = false;
            if (peek() == '[' || peek() == '{') {
                closers.push_back(peek() == '[' ? ']' : '}');
                ++pos_;
                first = true;
            } else {
                skip_scalar();
            }
            for (; !closers.empty() && !next_element(closers.back(), first); first = false) closers.pop_back();
            if (closers.empty()) return;
            if (closers.back() == '}') {
                start_key();
                skip_string();
                read_colon();
            }
        }
    }

    void skip_scalar() {
        switch (peek()) {
            case 'n': ++pos_; read_ident("ull"); return;
            case 't': ++pos_; read_ident("rue"); return;
            case 'f': ++pos_; read_ident("alse"); return;
            case '"': ++pos_; skip_string(); return;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    scan_number();
                    return;
                }
                fail_at_next("expected value");
        }
    }

    void read_colon() {
        if (!skip_white_space()) fail_at_next("EOF while parsing an object");
        if (peek() != ':') fail_at_next("expected `:`");
        ++pos_;
    }

    std::string_view text_;
    const JsonReadOptions& options_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

Result<nlohmann::ordered_json> read_json(std::string_view text, const JsonReadOptions& options) {
    Reader reader(text, options);
    try {
        return reader.read_document();
    } catch (const ParseFailure& failure) {
        return Error(failure.what + reader.position_text(failure.index));
    }
}

}  // namespace common

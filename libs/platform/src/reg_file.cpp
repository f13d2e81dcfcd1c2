/*
 * Reads a registry export into a map of keys and their values. The bytes are decoded to UTF-8 and
 * split into logical lines, with continuations joined and comments dropped. The header line is
 * then checked, and each later line goes to a HiveBuilder in file order. A section line either
 * picks the key that the following value lines fill, or deletes a key with its subtree. parse_data
 * turns each value's text into a type and raw bytes. A value always lands in the most recent
 * section, so values after a deletion, foreign or malformed section are skipped.
 */
#include "reg_file.hpp"

#include <charconv>

#include "platform/registry.hpp"
#include "platform/utf16.hpp"

namespace platform::registry {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A UTF-16LE file is converted to UTF-8. Other input is taken as UTF-8, with a leading UTF-8 byte
// order mark removed so that the header still compares equal.
std::string decode_file(std::string_view bytes) {
    if (bytes.starts_with(kUtf16Bom)) return utf16le_to_utf8(bytes.substr(kUtf16Bom.size()));
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    return std::string(bytes);
}

// Carriage returns count as blank, so CRLF files read like LF ones. For example " ab\r" becomes
// "ab", and a line of only blanks becomes empty.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Named values start with a quote; the default value starts with @.
bool is_value_line(std::string_view line) { return line.starts_with('"') || line.starts_with('@'); }

// Physical lines joined into logical ones: a value line ending in a backslash continues on the
// next line (regedit wraps long hex lists that way). Comment and blank lines are dropped.
std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blank and comment lines are dropped only between logical lines. Inside a continuation,
        // an empty line ends it, and a line starting with ';' is kept as data.
        if (!continuing && (line.empty() || line.starts_with(';'))) continue;
        if (line.ends_with('\\') && (continuing || is_value_line(line))) {
            pending.append(line.substr(0, line.size() - 1));
            continuing = true;
            continue;
        }
        pending.append(line);
        lines.push_back(std::move(pending));
        pending.clear();
        continuing = false;
    }
    // A file that ends inside a continuation still yields the text joined so far.
    if (!pending.empty()) lines.push_back(std::move(pending));
    return lines;
}

template <class T>
std::optional<T> parse_hex(std::string_view digits, std::size_t max_digits) {
    // max_digits bounds the text, such as 2 for a byte, so "1ff" is refused. from_chars reports
    // overflow, and a leftover character fails the end check, such as the x of "0x1".
    if (digits.empty() || digits.size() > max_digits) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// A quoted text at the start of `line` with its \\ and \" escapes undone; `line` moves past it.
std::optional<std::string> take_quoted(std::string_view& line) {
    if (!line.starts_with('"')) return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            line.remove_prefix(i + 1);
            return text;
        }
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
            text.push_back(line[++i]);
        } else {
            text.push_back(c);
        }
    }
    // With no closing quote, nothing is returned and line is left untouched.
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> parse_byte_list(std::string_view list) {
    std::vector<std::uint8_t> bytes;
    // Blanks around each byte are ignored, and a trailing comma simply ends the list. An empty
    // item, as in "01,,02", fails the whole list. An empty list gives zero bytes.
    while (!trim(list).empty()) {
        const auto comma = list.find(',');
        const auto byte = parse_hex<std::uint8_t>(trim(list.substr(0, comma)), 2);
        if (!byte) return std::nullopt;
        bytes.push_back(*byte);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return bytes;
}

// The data after "=": a text, dword:, hex: or hex(N):.
std::optional<Value> parse_data(std::string_view data) {
    if (data.starts_with('"')) {
        auto text = take_quoted(data);
        // Only blanks may follow the closing quote.
        if (!text || !trim(data).empty()) return std::nullopt;
        // The text is stored as UTF-16LE with a two-byte terminator, so "ab" becomes the six bytes
        // 61 00 62 00 00 00.
        const std::string utf16 = utf8_to_utf16le(*text) + std::string(2, '\0');
        return Value{kRegSz, std::vector<std::uint8_t>(utf16.begin(), utf16.end())};
    }
    if (data.starts_with("dword:")) {
        // A blank after the colon fails, since from_chars skips none.
        const auto number = parse_hex<std::uint32_t>(data.substr(6), 8);
        if (!number) return std::nullopt;
        Value value{kRegDword, {}};
        // Stored low byte first: dword:00000102 gives 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) value.bytes.push_back(static_cast<std::uint8_t>(*number >> shift));
        return value;
    }
    std::uint32_t type = kRegBinary;
    if (data.starts_with("hex:")) {
        data.remove_prefix(4);
    } else if (data.starts_with("hex(")) {
        const auto close = data.find("):");
        if (close == std::string_view::npos) return std::nullopt;
        // The type number is hex, so hex(2): gives type 2 and hex(b): gives type 11.
        const auto number = parse_hex<std::uint32_t>(data.substr(4, close - 4), 8);
        if (!number) return std::nullopt;
        type = *number;
        data.remove_prefix(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = parse_byte_list(data);
    if (!bytes) return std::nullopt;
    return Value{type, std::move(*bytes)};
}

// Builds the key map one line at a time. current_ names the key of the latest usable section; it
// is empty when value lines must be ignored.
class HiveBuilder {
public:
    explicit HiveBuilder(std::string_view root) : root_(fold_name(root)) {}

    void section(std::string_view line) {
        // Cleared first, so that values after a rejected, foreign or deletion section go nowhere
        // instead of into the previous key.
        current_.reset();
        if (!line.ends_with(']')) return;
        line = line.substr(1, line.size() - 2);
        const bool remove = line.starts_with('-');
        if (remove) line.remove_prefix(1);
        const auto slash = line.find('\\');
        // The first path part must equal the root after folding. With root HKEY_CURRENT_USER,
        // [HKEY_CURRENT_USER\Software\X] gives the path software\x, while a HKEY_LOCAL_MACHINE
        // section is ignored.
        if (fold_name(line.substr(0, slash)) != root_) return;
        const std::string path = slash == std::string_view::npos ? "" : fold_name(line.substr(slash + 1));
        if (remove)
            remove_key(path);
        else
            current_ = create_key(path);
    }

    void value(std::string_view line) {
        if (!current_) return;
        std::string name;
        if (line.starts_with('@')) {
            line.remove_prefix(1);
        } else if (auto quoted = take_quoted(line)) {
            name = fold_name(*quoted);
        } else {
            return;
        }
        line = trim(line);
        if (!line.starts_with('=')) return;
        line = trim(line.substr(1));
        KeyValues& values = keys_[*current_];
        // Data of - removes the value. Data that cannot be parsed leaves any earlier value in
        // place, and a later valid line for the same name replaces it.
        if (line == "-") {
            values.erase(name);
        } else if (auto parsed = parse_data(line)) {
            values[name] = std::move(*parsed);
        }
    }

    HiveKeys take() { return std::move(keys_); }

private:
    std::string create_key(const std::string& path) {
        // Every ancestor from the root "" down is added, so a key's parents always exist: a\b\c
        // adds "", a, a\b and a\b\c. try_emplace keeps any values already stored.
        keys_.try_emplace("");
        for (auto slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1))
            keys_.try_emplace(path.substr(0, slash));
        keys_.try_emplace(path);
        return path;
    }

    // A deleted key takes its subkeys with it; the root itself cannot be deleted.
    void remove_key(const std::string& path) {
        if (path.empty()) return;
        keys_.erase(path);
        // Subkeys share the prefix with its backslash and sit together in the sorted map from
        // lower_bound on. Deleting a therefore removes a\b but not ab.
        const std::string prefix = path + '\\';
        for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix);)
            it = keys_.erase(it);
    }

    std::string root_;
    HiveKeys keys_;
    std::optional<std::string> current_;
};

}  // namespace

std::string fold_name(std::string_view name) {
    std::string folded(name);
    // Only ASCII letters are folded; other bytes, UTF-8 sequences included, are kept.
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::optional<HiveKeys> parse_reg_file(std::string_view file_bytes, std::string_view root) {
    const auto lines = logical_lines(decode_file(file_bytes));
    // Leading blank and comment lines are already dropped, so the header must be the first other
    // line and match it exactly.
    if (lines.empty() || lines.front() != kHeader) return std::nullopt;
    HiveBuilder builder(root);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Lines that are neither sections nor values are ignored.
        if (line.starts_with('['))
            builder.section(line);
        else if (is_value_line(line))
            builder.value(line);
    }
    return builder.take();
}

}  // namespace platform::registry

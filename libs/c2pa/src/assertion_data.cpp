/*
 * Turns the content box of a JUMBF assertion into a CBOR value, and CBOR values into JSON.
 * read_content picks the first `cbor` or `json` box. CBOR is decoded directly. JSON is first
 * bounded by json_item_bound and charged to ReadBudget, then parsed without exceptions and
 * converted by json_to_cbor. Each public entry point calls read_content afresh, so calling more
 * than one decodes the box again and charges the budget again. cbor_to_json maps back, rendering
 * byte strings as base64 and non-text map keys as text.
 */
#include "assertion_data.hpp"

#include <cmath>

#include <openssl/evp.h>

#include "read_budget.hpp"

namespace c2pa {
namespace {

constexpr std::size_t max_json_depth = 127;  // as deep as CBOR content may nest

// Encodes with padding and no line breaks into a string sized 4 * ceil(n / 3) up front, so 4 bytes
// give 8 characters. The size is then cut to the length EVP_EncodeBlock reports, and a negative
// report leaves an empty string.
std::string base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

// Map keys become JSON member names: text as is, integers in decimal (key -3 gives "-3"), and
// anything else as its compact JSON text, with invalid UTF-8 replaced rather than thrown.
std::string key_text(const cbor::Value& key) {
    if (key.is_text()) return std::string(key.text());
    if (auto n = key.as_int()) return std::to_string(*n);
    return cbor_to_json(key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// How many values and keys a JSON text holds at most (each but the first follows one of
// `[{,:` outside strings), so that the read's budget is charged before the parser allocates them;
// nullopt when nested deeper than `limit` (counted outside strings too), so that a hostile text
// cannot exhaust the stack of the recursive parser.
std::optional<std::uint64_t> json_item_bound(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    // Worked example: {"a":[1,2]} starts at 1 and gains one each for {, :, [ and , to reach 5,
    // which matches the object, the key, the array and the two numbers.
    std::uint64_t items = 1;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return std::nullopt;
            ++items;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' || c == ':') {
            ++items;
        }
    }
    return items;
}

// Keys keep the order of the ordered_json object. JSON null matches no branch and comes back as a
// default-constructed Value.
cbor::Value json_to_cbor(const nlohmann::ordered_json& j) {
    cbor::Value v;
    using T = cbor::Value::Type;
    if (j.is_object()) {
        v.type = T::map;
        for (const auto& [k, item] : j.items()) {
            cbor::Value key;
            key.type = T::text;
            key.bytes.assign(k.begin(), k.end());
            v.entries.push_back(cbor::MapEntry{std::move(key), json_to_cbor(item)});
        }
    } else if (j.is_array()) {
        v.type = T::array;
        for (const auto& item : j) v.items.push_back(json_to_cbor(item));
    } else if (j.is_string()) {
        v.type = T::text;
        const auto& s = j.get_ref<const std::string&>();
        v.bytes.assign(s.begin(), s.end());
    } else if (j.is_boolean()) {
        v.type = T::boolean;
        v.number = j.get<bool>();
    } else if (j.is_number_unsigned()) {
        v.type = T::unsigned_int;
        v.number = j.get<std::uint64_t>();
    } else if (j.is_number_integer()) {
        // CBOR stores a negative n as -1 - n, so -5 becomes negative_int with number 4. The
        // subtraction is done in signed arithmetic, where it holds for every int64 value.
        std::int64_t n = j.get<std::int64_t>();
        v.type = n < 0 ? T::negative_int : T::unsigned_int;
        v.number = n < 0 ? static_cast<std::uint64_t>(-1 - n) : static_cast<std::uint64_t>(n);
    } else if (j.is_number_float()) {
        v.type = T::floating;
        v.floating = j.get<double>();
    }
    return v;
}

}  // namespace

nlohmann::ordered_json cbor_to_json(const cbor::Value& value) {
    using T = cbor::Value::Type;
    switch (value.type) {
    case T::unsigned_int: return value.number;
    case T::negative_int:
        // A number past INT64_MAX has no int64 form, so -1 - number is returned as a double, which
        // loses precision at that magnitude.
        if (auto n = value.as_int()) return *n;
        return -1.0 - static_cast<double>(value.number);
    case T::bytes: return base64(value.bytes);
    case T::text: return std::string(value.text());
    case T::array: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : value.items) out.push_back(cbor_to_json(item));
        return out;
    }
    case T::map: {
        auto out = nlohmann::ordered_json::object();
        // operator[] overwrites, so keys with the same text, such as integer 1 and text "1", keep
        // only the later value.
        for (const auto& [k, v] : value.entries) out[key_text(k)] = cbor_to_json(v);
        return out;
    }
    // The tag number is dropped and only the tagged item is kept; a tag with no item becomes JSON
    // null.
    case T::tag: return value.items.empty() ? nlohmann::ordered_json() : cbor_to_json(value.items.front());
    case T::boolean: return value.number != 0;
    case T::floating:
        // JSON has no NaN or infinity, so those become null.
        if (std::isfinite(value.floating)) return value.floating;
        return nullptr;
    case T::null:
    case T::undefined:
    case T::simple: return nullptr;
    }
    return nullptr;
}

namespace {

struct Content {
    const jumbf::Box* box = nullptr;  // the first CBOR or JSON content box; nullptr when none
    std::optional<cbor::Value> value;  // absent when that box does not decode
};

// Only the first `cbor` or `json` box counts: boxes of other types before it are skipped, and
// anything after it is not examined.
Content read_content(const jumbf::SuperBox& assertion) {
    for (const auto& box : assertion.contents) {
        if (box.type == jumbf::fourcc("cbor")) {
            auto v = cbor::decode(box.payload);
            if (!v) return {&box, std::nullopt};
            return {&box, std::move(*v)};
        }
        if (box.type == jumbf::fourcc("json")) {
            std::string_view text = as_text(box.payload);
            const auto items = json_item_bound(text, max_json_depth);
            // Depth and item count are checked before parsing, so the recursive parser neither
            // exhausts the stack nor allocates past ReadBudget. Either refusal reports the box as
            // present but undecodable.
            if (!items || !ReadBudget::take(*items)) return {&box, std::nullopt};
            auto j = nlohmann::ordered_json::parse(text, nullptr, false);
            if (j.is_discarded()) return {&box, std::nullopt};
            return {&box, json_to_cbor(j)};
        }
    }
    return {};
}

}  // namespace

std::optional<cbor::Value> assertion_cbor(const jumbf::SuperBox& assertion) { return read_content(assertion).value; }

std::optional<std::string_view> undecodable_content_code(const jumbf::SuperBox& assertion) {
    const Content content = read_content(assertion);
    // Without a content box, or when it decoded, there is no failure code.
    if (!content.box || content.value) return std::nullopt;
    return content.box->type == jumbf::fourcc("cbor") ? "assertion.cbor.invalid" : "assertion.json.invalid";
}

std::optional<nlohmann::ordered_json> assertion_json(const jumbf::SuperBox& assertion) {
    auto v = assertion_cbor(assertion);
    if (!v) return std::nullopt;
    return cbor_to_json(*v);
}

}  // namespace c2pa

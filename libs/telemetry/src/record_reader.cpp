#include "record_reader.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

constexpr std::size_t kMaxDepth = 128;

// SAX events of nlohmann's strict parser, judged against the rules. Returning false stops the
// parse, which then counts as a rejected record.
class RecordSax {
public:
    using json = nlohmann::json;

    explicit RecordSax(std::span<const FieldRule> rules)
        : rules_(rules), values_(rules.size()), seen_(rules.size(), false) {}

    bool null() { return scalar(std::monostate{}, true); }
    bool boolean(bool) { return scalar(std::monostate{}, false); }
    bool number_integer(json::number_integer_t value) {
        if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
        return scalar(static_cast<double>(value), true);
    }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(std::uint64_t{value}, true); }
    bool number_float(json::number_float_t value, const std::string&) {
        // Out of a double's range: unusable as a field, harmless in a skipped member.
        if (!std::isfinite(value)) return scalar(std::monostate{}, false);
        return scalar(double{value}, true);
    }
    bool string(std::string& value) { return scalar(std::move(value), true); }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Top::Object); }
    bool start_array(std::size_t) { return open(Top::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (depth_ != 1) return true;
        current_.reset();
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            if (rules_[i].name != name) continue;
            if (seen_[i]) return false;
            seen_[i] = true;
            current_ = i;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<std::vector<FieldValue>> finish() && {
        std::size_t required = 0;
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            if (!rules_[i].required) continue;
            ++required;
            if (top_ == Top::Object && !seen_[i]) return std::nullopt;
        }
        if (top_ == Top::Array && elements_ < required) return std::nullopt;
        return std::move(values_);
    }

private:
    enum class Top { None, Object, Array };

    // The field that a value at depth 1 belongs to: the member's key in an object, the position
    // in an array. Nothing for a skipped member.
    std::optional<std::size_t> target() {
        if (top_ == Top::Object) return current_;
        if (elements_ >= rules_.size()) return rules_.size();  // one element too many
        return elements_++;
    }

    bool scalar(FieldValue value, bool is_value_kind) {
        if (depth_ == 0) return false;  // a bare scalar is no record
        if (depth_ > 1) return true;    // inside a skipped member
        const auto index = target();
        if (!index) return true;
        if (*index >= rules_.size()) return false;
        const auto& rule = rules_[*index];
        if (!is_value_kind) return false;
        if (std::holds_alternative<std::monostate>(value)) return !rule.required;
        switch (rule.kind) {
            case FieldKind::Text:
                if (!std::holds_alternative<std::string>(value)) return false;
                break;
            case FieldKind::Number:
                if (auto* whole = std::get_if<std::uint64_t>(&value)) value = static_cast<double>(*whole);
                if (!std::holds_alternative<double>(value)) return false;
                break;
            case FieldKind::Unsigned:
                if (!std::holds_alternative<std::uint64_t>(value)) return false;
                break;
        }
        values_[*index] = std::move(value);
        return true;
    }

    bool open(Top kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1) {
            // A container as a field's value is the wrong kind; as a skipped member it is ignored.
            const auto index = target();
            if (index) return false;
        }
        return ++depth_ <= kMaxDepth;
    }

    bool close() {
        --depth_;
        return true;
    }

    std::span<const FieldRule> rules_;
    std::vector<FieldValue> values_;
    std::vector<bool> seen_;
    Top top_ = Top::None;
    std::size_t depth_ = 0;
    std::optional<std::size_t> current_;
    std::size_t elements_ = 0;
};

}  // namespace

std::optional<std::vector<FieldValue>> read_record(std::string_view text, std::span<const FieldRule> rules) {
    // nlohmann's parser skips a leading byte order mark; these files must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    RecordSax sax(rules);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
    return std::move(sax).finish();
}

}  // namespace telemetry

/*
 * Serves embedded, Brotli-compressed page assets out of a hashed table and builds the
 * Content-Security-Policy for HTML answers. resolve_asset percent-decodes the request path and
 * turns several candidate names into table keys with key_of. It tries each key through get_asset,
 * which probes the table with find_entry and decompresses with brotli_decode, and the last
 * candidate is the root index page. For an HTML result it merges the caller's policy with the
 * table's shared and per-document hashes through policy_hashes and merge_policy. The table is only
 * read here.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "common/utf8.hpp"

namespace shell {
namespace {

// Size of each input slice handed to the decoder, and of the scratch buffer its output is drained
// through.
constexpr std::size_t kBlock = 4096;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs both hex digits to lie inside the text, so "a%2Fb" becomes "a/b" while "%zz" and a
        // trailing "%4" are copied unchanged. The decoded bytes can form any sequence, so the
        // result goes through common::utf8_lossy before it is returned.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return common::utf8_lossy(out);
}

// "/" followed by the segments joined with "/"; "/" and "\" both separate, empty and "."
// segments are dropped, ".." stays as it is.
std::string key_of(std::string_view p) {
    std::string key;
    std::size_t start = 0;
    // The loop runs while start equals the size, so a last segment after the final separator is
    // still read. Example: "a//./b\c" gives "/a/b/c". An empty input leaves key empty and returns
    // "/".
    while (start <= p.size()) {
        const auto end = std::min(p.find_first_of("/\\", start), p.size());
        const auto segment = p.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string content_type_of(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

// One probe, with no chain: the seeded hash modulo the slot count picks a slot that holds an entry
// index. A negative or out-of-range index means no entry. The stored key is compared, so another
// key that hashes to the same slot yields null.
const AssetEntry* find_entry(const EmbeddedAssetTable& table, std::string_view key) {
    if (table.slots.empty()) return nullptr;
    const auto slot = table.slots[asset_key_hash(table.seed, key) % table.slots.size()];
    if (slot < 0 || static_cast<std::size_t>(slot) >= table.entries.size()) return nullptr;
    const auto& entry = table.entries[static_cast<std::size_t>(slot)];
    return entry.key == key ? &entry : nullptr;
}

std::string_view trim_blanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        i = s.find_first_not_of(" \t\r\n", i);
        if (i == std::string_view::npos) break;
        const auto end = std::min(s.find_first_of(" \t\r\n", i), s.size());
        words.emplace_back(s.substr(i, end - i));
        i = end;
    }
    return words;
}

}  // namespace

// Streams the input through the decoder in 4096-byte slices and drains each slice into block for
// as long as the decoder asks for more output room. Returns nullopt when the decoder cannot be
// created, on a decode error, when the input ends before the stream does, or when bytes follow the
// end of the stream.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    // The compressed size is only a starting reservation; out grows as blocks are appended.
    out.reserve(stream.size());
    std::uint8_t block[kBlock];
    std::size_t offset = 0;
    for (;;) {
        const std::size_t chunk = std::min(kBlock, stream.size() - offset);
        std::size_t available_in = chunk;
        const std::uint8_t* next_in = stream.data() + offset;
        BrotliDecoderResult result;
        do {
            std::size_t available_out = sizeof block;
            std::uint8_t* next_out = block;
            result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                   &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(block), sizeof block - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // available_in holds the bytes of the slice the decoder left unread, so offset advances
        // only past consumed bytes and the rest is offered again in the next slice. Example: a
        // 4096-byte slice with 10 bytes left moves offset by 4086.
        offset += chunk - available_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (offset != stream.size()) return std::nullopt;  // bytes after the stream
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // The decoder wants more input but the whole span has been offered, so the stream is cut
        // short.
        if (offset == stream.size()) return std::nullopt;  // truncated
    }
}

std::optional<std::string> get_asset(const EmbeddedAssetTable& table, std::string_view key) {
    const auto* entry = find_entry(table, key);
    if (!entry) return std::nullopt;
    return brotli_decode(entry->data);
}

// The shared hashes come first, then those of every per-document entry whose key equals the asset
// key. Duplicates are kept.
std::vector<PolicyHash> policy_hashes(const EmbeddedAssetTable& table, std::string_view key) {
    std::vector<PolicyHash> hashes(table.shared_hashes.begin(), table.shared_hashes.end());
    for (const auto& document : table.document_hashes) {
        if (document.key == key) hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
    }
    return hashes;
}

// Splits csp on ';'. The first word of each part is the directive name and the rest are its
// sources; empty parts are dropped. For script and style hashes, the first directive of the
// matching name is found or appended, 'self' is added when absent, and the hash sources are
// appended. The directive order is kept. Example: "default-src 'none'; script-src https:" plus one
// Script hash "sha256-X" gives "default-src 'none'; script-src https: 'self' sha256-X".
std::string merge_policy(std::string_view csp, const std::vector<PolicyHash>& hashes) {
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= csp.size()) {
        const auto end = std::min(csp.find(';', start), csp.size());
        auto words = split_words(trim_blanks(csp.substr(start, end - start)));
        if (!words.empty()) {
            Directive d{words.front(), {}};
            d.sources.assign(words.begin() + 1, words.end());
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    for (const auto kind : {HashKind::Script, HashKind::Style}) {
        const std::string name = kind == HashKind::Script ? "script-src" : "style-src";
        std::vector<std::string> sources;
        for (const auto& h : hashes) {
            if (h.kind == kind) sources.emplace_back(h.source);
        }
        // With no hash of this kind, the directive is left exactly as given, without 'self'.
        if (sources.empty()) continue;
        auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
        if (it == directives.end()) it = directives.insert(directives.end(), Directive{name, {}});
        if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
            it->sources.emplace_back("'self'");
        }
        it->sources.insert(it->sources.end(), sources.begin(), sources.end());
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += ' ' + s;
    }
    return out;
}

ServedAsset resolve_asset(const EmbeddedAssetTable& table, std::string_view path,
                          const std::optional<std::string>& csp) {
    // Only one trailing slash is removed, before decoding, so "docs/" is looked up as "docs".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string p = percent_decode(path);
    // An empty path means the index page. The leading slash is dropped afterwards because key_of
    // adds its own.
    if (p.empty()) p = "index.html";
    if (p.starts_with('/')) p.erase(0, 1);

    ServedAsset served;
    // Candidates in order: the name itself, the name plus ".html", the name as a folder holding
    // index.html, then the root index page. Example: "docs" tries "/docs", "/docs.html",
    // "/docs/index.html" and "/index.html". Because the root index comes last, any unknown path
    // that is not empty serves it.
    for (const auto& candidate : {key_of(p), key_of(p + ".html"), key_of(p + "/index.html"), std::string("/index.html")}) {
        if (auto body = get_asset(table, candidate)) {
            served.body = std::move(*body);
            served.key = candidate;
            break;
        }
    }
    // Reached only when even "/index.html" is missing or fails to decode. The message names the
    // decoded path.
    if (served.key.empty()) {
        served.status = 500;
        served.content_type = "text/plain";
        served.body = "asset not found: " + p;
        return served;
    }
    served.content_type = content_type_of(served.key);
    // A policy is produced only for HTML keys and only when the caller passed one to merge into.
    if (served.key.ends_with(".html") && csp) {
        served.content_security_policy = merge_policy(*csp, policy_hashes(table, served.key));
    }
    return served;
}

}  // namespace shell

// Build step: checks the page's build output, compresses each file with Brotli and writes a C++
// source holding the EmbeddedAssetTable, the script's policy hash and a perfect-hash slot table.
//   shell-embed-assets <dist folder> <output .cpp> <header to include> <qualified function name>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string compress(const std::string& plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& plain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
    unsigned char base64[64] = {};
    const int n = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(n)) + "'";
}

struct Page {
    std::map<std::string, std::string> files;  // key -> plain bytes
    std::string script_key;
};

// The build output must be exactly the document, one script module and one style sheet that the
// document names, with no inline script or style.
Page read_page(const fs::path& dist) {
    Page page;
    std::string style_key;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (item.is_directory()) continue;
        const auto key = "/" + fs::relative(item.path(), dist).generic_string();
        static const std::regex script_name("/assets/index-[A-Za-z0-9_-]{1,32}\\.js");
        static const std::regex style_name("/assets/index-[A-Za-z0-9_-]{1,32}\\.css");
        if (key == "/index.html") {
        } else if (std::regex_match(key, script_name) && page.script_key.empty()) {
            page.script_key = key;
        } else if (std::regex_match(key, style_name) && style_key.empty()) {
            style_key = key;
        } else {
            throw std::runtime_error("unexpected file in the page's build output: " + key);
        }
        page.files[key] = read_file(item.path());
    }
    if (!page.files.contains("/index.html") || page.script_key.empty() || style_key.empty()) {
        throw std::runtime_error("the page's build output needs index.html, one script and one style sheet");
    }
    const auto& html = page.files["/index.html"];
    const auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) ++n;
        return n;
    };
    const auto script_tag = "<script type=\"module\" crossorigin src=\"" + page.script_key + "\"></script>";
    const auto style_tag = "<link rel=\"stylesheet\" crossorigin href=\"" + style_key + "\">";
    if (count("<script") != 1 || count(script_tag) != 1) {
        throw std::runtime_error("index.html must load " + page.script_key + " as its only script");
    }
    if (count("<link") != 1 || count(style_tag) != 1) {
        throw std::runtime_error("index.html must load " + style_key + " as its only style sheet");
    }
    if (count("<style") != 0 || count(" style=") != 0) {
        throw std::runtime_error("index.html must hold no inline style");
    }
    return page;
}

std::uint32_t find_seed(const std::vector<std::string>& keys) {
    for (std::uint32_t seed = 0; seed < 1'000'000; ++seed) {
        std::vector<bool> used(keys.size(), false);
        bool distinct = true;
        for (const auto& key : keys) {
            const auto slot = shell::asset_key_hash(seed, key) % keys.size();
            if (used[slot]) {
                distinct = false;
                break;
            }
            used[slot] = true;
        }
        if (distinct) return seed;
    }
    throw std::runtime_error("no perfect hash seed found");
}

std::string byte_array(const std::string& bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])) << ',';
    }
    return out.str();
}

std::string generate(const Page& page, const std::string& header, const std::string& function) {
    std::vector<std::string> keys;
    for (const auto& [key, plain] : page.files) keys.push_back(key);
    const auto seed = find_seed(keys);
    std::vector<int> slots(keys.size(), -1);
    for (std::size_t i = 0; i < keys.size(); ++i) slots[shell::asset_key_hash(seed, keys[i]) % keys.size()] = static_cast<int>(i);

    std::ostringstream out;
    out << "// Generated by shell-embed-assets from the page's build output. Do not edit.\n"
        << "#include \"" << header << "\"\n\n#include <cstdint>\n\nnamespace {\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out << "// " << keys[i] << ": " << page.files.at(keys[i]).size() << " bytes plain\n"
            << "constexpr std::uint8_t kData" << i << "[] = {" << byte_array(compress(page.files.at(keys[i]))) << "\n};\n";
    }
    out << "constexpr shell::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < keys.size(); ++i) out << "    {\"" << keys[i] << "\", kData" << i << "},\n";
    out << "};\n"
        << "constexpr shell::PolicyHash kShared[] = {{shell::HashKind::Script, \""
        << sha256_source(page.files.at(page.script_key)) << "\"}};\n"
        << "constexpr shell::DocumentHashes kDocuments[] = {{\"/index.html\", {}}};\n"
        << "constexpr std::int32_t kSlots[] = {";
    for (const auto slot : slots) out << slot << ',';
    out << "};\n}  // namespace\n\n"
        << "const shell::EmbeddedAssetTable& " << function << "() {\n"
        << "    static constexpr shell::EmbeddedAssetTable table{kEntries, kShared, kDocuments, " << seed
        << "u, kSlots};\n    return table;\n}\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: shell-embed-assets <dist folder> <output .cpp> <header> <function>\n";
        return 2;
    }
    try {
        const auto text = generate(read_page(argv[1]), argv[3], argv[4]);
        const fs::path out = argv[2];
        const auto temporary = fs::path(out).concat(".tmp");
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file.flush()) throw std::runtime_error("cannot write " + temporary.string());
        }
        fs::rename(temporary, out);
    } catch (const std::exception& e) {
        std::cerr << "shell-embed-assets: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

/*
 * Tests a reader of registry export text files that answers queries in the manner of the Windows
 * registry API. A Hive names a file and a root, open_key finds a subkey among the sections the
 * file declares, and query_value returns a value's type and bytes using the more-data size
 * handshake. Files are written as UTF-8, as UTF-8 with a BOM, or as UTF-16LE with a BOM and CRLF
 * line ends, and one table of values and malformed lines must read the same in each form. Further
 * tests cover key existence and deletion, case-insensitive names, missing or unreadable hive
 * files, the current-user hive location and moving an open key.
 */
#include "platform/registry.hpp"

#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf16.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace platform::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Encoding { Utf8, Utf8Bom, Utf16Crlf };

// regedit's own export form is UTF-16LE with a BOM and CRLF line ends.
std::string encode(const std::string& text, Encoding encoding) {
    // Utf16Crlf first turns each LF into CRLF, then puts the FF FE byte order mark in front of the
    // UTF-16LE text.
    switch (encoding) {
    case Encoding::Utf8:
        return text;
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text;
    case Encoding::Utf16Crlf: {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf.push_back('\r');
            crlf.push_back(c);
        }
        return "\xFF\xFE" + utf8_to_utf16le(crlf);
    }
    }
    // Reached only for a value outside the enum.
    return text;
}

// Widens ASCII text to UTF-16LE bytes, each char followed by a zero byte, and adds a two-byte NUL
// unless terminated is false; "ab" gives 61 00 62 00 00 00.
Bytes ascii_wide(std::string_view text, bool terminated = true) {
    Bytes out;
    for (char c : text) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

// calls counts the calls to query_value, so a value that needs one retry shows 2.
struct Read {
    Status status = kSuccess;
    std::uint32_t type = 0;
    Bytes bytes;
    int calls = 0;
};

// A value read the way its callers do: a 2,048-byte first buffer, enlarged to the reported size
// and asked again for as long as the answer is "more data".
Read read_like_caller(const Key& key, std::string_view name) {
    Read read;
    Bytes buffer(2048);
    auto size = static_cast<std::uint32_t>(buffer.size());
    for (;;) {
        ++read.calls;
        // size goes in as the buffer's capacity and comes back as the byte count needed or
        // written.
        read.status = query_value(key, name, &read.type, buffer.data(), &size);
        if (read.status != kMoreData) break;
        // The buffer grows to the reported size but never shrinks, and the loop asks again. Any
        // status other than more data ends the loop.
        buffer.resize(std::max<std::size_t>(buffer.size(), size));
    }
    // On success size holds the number of bytes written, so only those are kept.
    if (read.status == kSuccess) read.bytes.assign(buffer.begin(), buffer.begin() + size);
    return read;
}

class RegistryTest : public ::testing::Test {
protected:
    Hive hive(const std::string& text, Encoding encoding = Encoding::Utf8,
              std::string_view root = "HKEY_CURRENT_USER") {
        // Each call writes a new numbered file, so the hives made in one test never overwrite each
        // other.
        const auto file = dir_ / ("hive" + std::to_string(++files_) + ".reg");
        std::ofstream(file, std::ios::binary) << encode(text, encoding);
        return {file, root};
    }

    // The default subkey is the one that kSection and kTable declare.
    static Key open(const Hive& hive, std::string_view subkey = "Software\\Quellwise") {
        Key key;
        EXPECT_EQ(open_key(hive, subkey, key), kSuccess) << subkey;
        EXPECT_TRUE(key.is_open());
        return key;
    }

    test_support::TempDir dir_;
    int files_ = 0;
};

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// Mixes valid values of every type with lines that must be skipped: deleted values, a comment,
// malformed numbers and hex, an unknown type text, an unclosed string, trailing text and an
// unquoted name. Bad lines must not stop the parsing of later ones, as "After bad lines" checks.
const std::string kTable = kHeader + R"([HKEY_CURRENT_USER\Software\Quellwise]
"Sz"=" Yes "
"Escapes"="a\\b\"c"
@="default"
"Dword"=dword:0000000a
"DwordShort"=dword:1
"DwordMax"=dword:ffffffff
"BigEndian"=hex(5):00,00,00,01
"Qword"=hex(b):01,02,03,04,05,06,07,08
"Expand"=hex(2):25,00,58,00,25,00,00,00
"Multi"=hex(7):6f,00,6e,00,00,00,78,00,00,00,00,00
"Binary"=hex:de,ad,BE,ef
"EmptyBinary"=hex:
"NoNul"=hex(1):31,00
"DwordOf8"=hex(4):01,00,00,00,00,00,00,00
"LargeType"=hex(1ff):7f
"None"=hex(0):
"Continued"=hex:01,02,\
  03,\
    04
"Spaced" = dword:00000002
"Override"=dword:00000001
"Override"=dword:00000002
"Deleted"="x"
"Deleted"=-
; "Comment"="x"
"BadDword"=dword:xyz
"LongDword"=dword:123456789
"BadHex"=hex:1g
"BadType"=hex(zz):01
"Unterminated"="abc
"Trailing"="abc" junk
NoQuotes=dword:00000001
"After bad lines"="ok"
)"
                           "\"Unicode\"=\"\xC3\xA9\xF0\x9F\x98\x80\"\n";

struct Expected {
    const char* name;
    std::uint32_t type;
    Bytes bytes;
};

const std::vector<Expected>& table_values() {
    // Dword text gives 4 little-endian bytes, so "dword:0000000a" gives 0a 00 00 00. hex(N) sets
    // the type to N read as hex, so hex(1ff) gives type 0x1ff. Quoted strings come back as
    // UTF-16LE with a closing NUL, while hex data is returned exactly as written. A repeated name
    // keeps its last value.
    static const std::vector<Expected> values = {
        {"Sz", kRegSz, ascii_wide(" Yes ")},
        {"Escapes", kRegSz, ascii_wide("a\\b\"c")},
        {"", kRegSz, ascii_wide("default")},
        {"Dword", kRegDword, {0x0a, 0, 0, 0}},
        {"DwordShort", kRegDword, {1, 0, 0, 0}},
        {"DwordMax", kRegDword, {0xff, 0xff, 0xff, 0xff}},
        {"BigEndian", kRegDwordBigEndian, {0, 0, 0, 1}},
        {"Qword", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Expand", kRegExpandSz, ascii_wide("%X%")},
        {"Multi", kRegMultiSz, {'o', 0, 'n', 0, 0, 0, 'x', 0, 0, 0, 0, 0}},
        {"Binary", kRegBinary, {0xde, 0xad, 0xbe, 0xef}},
        {"EmptyBinary", kRegBinary, {}},
        {"NoNul", kRegSz, ascii_wide("1", false)},
        {"DwordOf8", kRegDword, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"LargeType", 0x1ff, {0x7f}},
        {"None", kRegNone, {}},
        {"Continued", kRegBinary, {1, 2, 3, 4}},
        {"Spaced", kRegDword, {2, 0, 0, 0}},
        {"Override", kRegDword, {2, 0, 0, 0}},
        {"After bad lines", kRegSz, ascii_wide("ok")},
        {"Unicode", kRegSz, {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}},  // U+00E9, U+1F600, NUL
    };
    return values;
}

// These must all read as not found: a value deleted with "=-", a commented-out line, each
// malformed line, and one name that is never written.
const char* const kAbsentValues[] = {"Deleted", "Comment", "BadDword", "LongDword", "BadHex",
                                     "BadType", "Unterminated", "Trailing", "NoQuotes", "Missing"};

// Every value is read through the caller-style retry, so a wrong size or type report would show up
// as well.
void check_table(const Key& key) {
    for (const auto& expected : table_values()) {
        const auto read = read_like_caller(key, expected.name);
        EXPECT_EQ(read.status, kSuccess) << expected.name;
        EXPECT_EQ(read.type, expected.type) << expected.name;
        EXPECT_EQ(read.bytes, expected.bytes) << expected.name;
    }
    for (const char* name : kAbsentValues) EXPECT_EQ(read_like_caller(key, name).status, kFileNotFound) << name;
}

TEST_F(RegistryTest, EveryTypeInEveryFileEncoding) {
    for (auto encoding : {Encoding::Utf8, Encoding::Utf8Bom, Encoding::Utf16Crlf}) {
        // The trace prints the encoding's enum index, from 0 to 2.
        SCOPED_TRACE(static_cast<int>(encoding));
        check_table(open(hive(kTable, encoding)));
    }
}

const std::string kSection = "[HKEY_CURRENT_USER\\Software\\Quellwise]\n";

TEST_F(RegistryTest, MoreDataRetryReadsAValueOver2048Bytes) {
    // 1500 characters become 3002 bytes as UTF-16LE with a NUL. That is over the 2048-byte first
    // buffer, so exactly one more-data retry is needed, giving 2 calls.
    const std::string long_text(1500, 'x');
    // A long binary value the way regedit wraps it: 25 bytes a line, continued with a backslash.
    std::string binary = "\"Binary\"=hex:";
    Bytes expected_binary;
    // i * 7 is cut down to a byte, so the values cycle through 0 to 255. The 3000 bytes also
    // exceed the 2048-byte first buffer.
    for (int i = 0; i < 3000; ++i) {
        expected_binary.push_back(static_cast<std::uint8_t>(i * 7));
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", i * 7 & 0xff);
        binary += byte;
        // No comma follows the last byte. After every 25th byte the line breaks with a backslash
        // and a two-space indent.
        if (i + 1 < 3000) binary += (i % 25 == 24) ? ",\\\n  " : ",";
    }
    for (auto encoding : {Encoding::Utf8, Encoding::Utf16Crlf}) {
        const auto key = open(hive(kHeader + kSection + "\"Text\"=\"" + long_text + "\"\n" + binary + "\n", encoding));
        const auto text = read_like_caller(key, "Text");
        EXPECT_EQ(text.status, kSuccess);
        EXPECT_EQ(text.calls, 2);
        EXPECT_EQ(text.type, kRegSz);
        EXPECT_EQ(text.bytes, ascii_wide(long_text));

        const auto bytes = read_like_caller(key, "Binary");
        EXPECT_EQ(bytes.calls, 2);
        EXPECT_EQ(bytes.type, kRegBinary);
        EXPECT_EQ(bytes.bytes, expected_binary);
    }
}

TEST_F(RegistryTest, QueryAnswersLikeRegQueryValueEx) {
    const auto key = open(hive(kHeader + kSection + "\"Text\"=\"" + std::string(1500, 'x') + "\"\n"));
    // 1500 characters at 2 bytes each, plus a 2-byte NUL.
    constexpr std::uint32_t kNeeded = 3002;
    std::uint32_t type = 99;
    std::uint32_t size = 0;

    // No buffer: the size alone.
    EXPECT_EQ(query_value(key, "Text", &type, nullptr, &size), kSuccess);
    EXPECT_EQ(size, kNeeded);
    EXPECT_EQ(type, kRegSz);

    // First buffer too small: more data, with the needed size.
    Bytes buffer(2048, 0xAA);
    size = 2048;
    type = 99;
    // On more data the needed size is written back into size, and type is still filled in.
    EXPECT_EQ(query_value(key, "Text", &type, buffer.data(), &size), kMoreData);
    EXPECT_EQ(size, kNeeded);
    EXPECT_EQ(type, kRegSz);

    // One byte short still is.
    buffer.resize(kNeeded);
    size = kNeeded - 1;
    EXPECT_EQ(query_value(key, "Text", nullptr, buffer.data(), &size), kMoreData);
    EXPECT_EQ(size, kNeeded);

    // Exactly enough.
    size = kNeeded;
    EXPECT_EQ(query_value(key, "Text", nullptr, buffer.data(), &size), kSuccess);
    EXPECT_EQ(size, kNeeded);
    // The buffer was sized to exactly kNeeded, so the whole vector equals the encoded text.
    EXPECT_EQ(buffer, ascii_wide(std::string(1500, 'x')));

    // Existence only; a buffer without a size; a key that is not open; a missing value.
    EXPECT_EQ(query_value(key, "Text", nullptr, nullptr, nullptr), kSuccess);
    // A buffer with no size to bound it is refused instead of being written to.
    EXPECT_EQ(query_value(key, "Text", &type, buffer.data(), nullptr), kInvalidParameter);
    // A default-constructed Key is not open, which gives the invalid-handle status.
    EXPECT_EQ(query_value(Key(), "Text", &type, nullptr, &size), kInvalidHandle);
    size = 2048;
    EXPECT_EQ(query_value(key, "Other", &type, buffer.data(), &size), kFileNotFound);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
    // The section's root, its path and the requested subkey all differ in case, yet the key opens.
    const auto key = open(hive(kHeader + "[hkey_current_user\\SOFTWARE\\quellwise]\n\"DisableAnalytics\"=dword:1\n"),
                          "Software\\QUELLWISE");
    for (const char* name : {"DisableAnalytics", "disableanalytics", "DISABLEANALYTICS"}) {
        const auto read = read_like_caller(key, name);
        EXPECT_EQ(read.status, kSuccess) << name;
        EXPECT_EQ(read.bytes, (Bytes{1, 0, 0, 0})) << name;
    }
}

TEST_F(RegistryTest, KeysExistAsTheFileDeclaresThem) {
    // Keys are declared in file order and later lines change earlier ones. "[-...]" deletes a key
    // along with its children. A key declared again after deletion exists once more, but holds
    // only the values that follow. A section line without its closing bracket declares nothing.
    const auto file = hive(kHeader + R"("Orphan"=dword:1
[HKEY_LOCAL_MACHINE\Software\Quellwise]
"Machine"=dword:1
[HKEY_CURRENT_USER\Software\Quellwise\Sub]
"Inner"=dword:1
[HKEY_CURRENT_USER\Software\Gone]
"x"=dword:1
[HKEY_CURRENT_USER\Software\Gone\Child]
[-HKEY_CURRENT_USER\Software\Gone]
[HKEY_CURRENT_USER\Software\Back]
[HKEY_CURRENT_USER\Software\Back\Child]
"y"=dword:1
[-HKEY_CURRENT_USER\Software\Back]
[HKEY_CURRENT_USER\Software\Back]
"z"=dword:1
[HKEY_CURRENT_USER\Software\Broken
"w"=dword:1
)");
    struct Case {
        const char* subkey;
        Status status;
    };
    // The parents of a declared key exist implicitly. Back exists only because it is declared
    // again after its deletion, while its Child was declared before that and stays deleted.
    const Case cases[] = {
        {"", kSuccess},  // the hive's root
        {"Software", kSuccess},
        {"Software\\Quellwise", kSuccess},  // a parent of a declared key
        {"Software\\Quellwise\\Sub", kSuccess},
        {"Software\\Quellwise\\Other", kFileNotFound},
        {"Software\\Other", kFileNotFound},
        {"Software\\Gone", kFileNotFound},
        {"Software\\Gone\\Child", kFileNotFound},
        {"Software\\Back", kSuccess},
        {"Software\\Back\\Child", kFileNotFound},
        {"Software\\Broken", kFileNotFound},
    };
    for (const auto& c : cases) {
        Key key;
        EXPECT_EQ(open_key(file, c.subkey, key), c.status) << c.subkey;
        EXPECT_EQ(key.is_open(), c.status == kSuccess) << c.subkey;
    }
    // Values belong to their own key only; sections of the other root and lines before any section
    // count for nothing.
    EXPECT_EQ(read_like_caller(open(file), "Inner").status, kFileNotFound);
    EXPECT_EQ(read_like_caller(open(file), "Machine").status, kFileNotFound);
    // Orphan comes before any section, so even the root key "" does not hold it.
    EXPECT_EQ(read_like_caller(open(file, ""), "Orphan").status, kFileNotFound);
    EXPECT_EQ(read_like_caller(open(file, "Software\\Back"), "z").status, kSuccess);
    // w follows the unclosed section line, and it is not added to the previous section, Back.
    EXPECT_EQ(read_like_caller(open(file, "Software\\Back"), "w").status, kFileNotFound);

    // The same file as the machine hive sees only its machine section.
    const Hive machine{file.file, "HKEY_LOCAL_MACHINE"};
    EXPECT_EQ(read_like_caller(open(machine), "Machine").bytes, (Bytes{1, 0, 0, 0}));
    Key key;
    EXPECT_EQ(open_key(machine, "Software\\Quellwise\\Sub", key), kFileNotFound);
}

TEST_F(RegistryTest, NoHiveMeansNoKey) {
    ASSERT_TRUE(test_support::make_fifo(dir_ / "pipe.reg"));
    // Every case must give not found: files that are missing, not regular or empty, or that lack
    // the "Windows Registry Editor Version 5.00" header. A REGEDIT4 header is refused as well.
    const Hive cases[] = {
        {dir_ / "missing.reg", "HKEY_CURRENT_USER"},
        {dir_.path(), "HKEY_CURRENT_USER"},  // a folder
        {dir_ / "pipe.reg", "HKEY_CURRENT_USER"},  // a named pipe, which must not hold the reader up
        {"/dev/zero", "HKEY_CURRENT_USER"},
        {"", "HKEY_CURRENT_USER"},
        hive("[HKEY_CURRENT_USER\\Software\\Quellwise]\n\"v\"=dword:1\n"),  // no header
        hive("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quellwise]\n\"v\"=dword:1\n"),
        hive(""),
    };
    for (const auto& hive : cases) {
        // key starts out open on a valid hive, so checking that it is closed afterwards shows that
        // a failed open_key closes the key rather than leaving it as it was.
        Key key = open(this->hive(kHeader + kSection));
        const auto status = test_support::call_with_hang_limit(
            dir_ / "pipe.reg", [&] { return open_key(hive, "Software\\Quellwise", key); });
        EXPECT_EQ(status, kFileNotFound) << hive.file;
        EXPECT_FALSE(key.is_open()) << hive.file;
        // Even the root, which exists in any valid hive, is not found here.
        EXPECT_EQ(open_key(hive, "", key), kFileNotFound) << hive.file;
    }
}

TEST_F(RegistryTest, CurrentUserHiveLivesUnderTheConfigFolder) {
    const Hive user = current_user();
    Key key;
    // The hive file does not exist yet, so the subkey is not found. Once the folders and the file
    // are written, the same Hive reads the value, so the file is read when a key is opened, not
    // when the Hive is made.
    EXPECT_EQ(open_key(user, "Software\\Quellwise", key), kFileNotFound);
    std::filesystem::create_directories(user.file.parent_path());
    std::ofstream(user.file, std::ios::binary) << kHeader + kSection + "\"DisableAnalytics\"=dword:0\n";
    EXPECT_EQ(read_like_caller(open(user), "DisableAnalytics").bytes, (Bytes{0, 0, 0, 0}));
}

TEST_F(RegistryTest, AnOpenKeyMovesAndKeepsItsValues) {
    Key first = open(hive(kHeader + kSection + "\"v\"=dword:5\n"));
    Key second = std::move(first);
    // The moved-from key is closed, and a query on it gives the invalid-handle status.
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(read_like_caller(second, "v").bytes, (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(read_like_caller(first, "v").status, kInvalidHandle);
}

}  // namespace
}  // namespace platform::registry

// The reader against the reference reader's results for real signed files, and against the
// tampered variants the fixtures' README describes.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "c2pa/reader.hpp"
#include "c2pa_test/fixtures.hpp"
#include "c2pa_test/test_signer.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using c2pa_test::fixture;

// Without a trust file, default settings are returned. Otherwise the PEM text is wrapped as
// trust.trust_anchors JSON and parsed; if parsing fails, a test failure is recorded and defaults
// are used.
c2pa::Settings trust_settings(const std::optional<std::string>& trust_file) {
    if (!trust_file) return {};
    nlohmann::json j = {{"trust", {{"trust_anchors", c2pa_test::read_text(fixture(*trust_file))}}}};
    auto settings = c2pa::Settings::from_json(j.dump());
    EXPECT_TRUE(settings) << settings.error().joined();
    return settings ? *settings : c2pa::Settings{};
}

// Collects every code in validation_status, which these comparisons treat as the failure list. A
// missing status counts as no failures.
std::vector<std::string> failure_codes(const c2pa::Reader& reader) {
    std::vector<std::string> out;
    for (const auto& s : reader.validation_status().value_or(std::vector<c2pa::ValidationStatus>{})) out.push_back(s.code);
    return out;
}

// Keeps only the success entries of validation_results, in their order.
std::vector<std::string> success_codes(const c2pa::Reader& reader) {
    std::vector<std::string> out;
    for (const auto& s : reader.validation_results())
        if (s.kind == c2pa::StatusKind::success) out.push_back(s.code);
    return out;
}

bool declares_ai(const c2pa::Manifest& manifest) {
    auto text = c2pa::Reader::compact_json(manifest);
    // The first search cannot match the second string, whose T is capitalised, so both searches
    // are needed.
    return text && (text->find("trainedAlgorithmicMedia") != std::string::npos ||
                    text->find("compositeWithTrainedAlgorithmicMedia") != std::string::npos);
}

// Non-string values such as null or a missing key map to nullopt.
std::optional<std::string> optional_text(const nlohmann::json& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// One line of expected/reference-results.jsonl against our reader.
void expect_reference_result(const nlohmann::json& expected, const std::optional<std::string>& trust) {
    const std::string file = expected["file"];
    SCOPED_TRACE(file + " with trust " + trust.value_or("none"));
    auto result = c2pa::Reader::open(fixture(file), trust_settings(trust));
    const auto& provenance = expected["provenance"];
    // A reader error is right only when the expected line has no failures list. An unreadable file
    // must give an other-kind error with the reference detail text; any other state must give a
    // more specific kind.
    if (auto* error = std::get_if<c2pa::ReaderError>(&result)) {
        ASSERT_FALSE(expected.contains("failures")) << "reader error: " << error->text;
        if (provenance["state"] == "unreadable") {
            EXPECT_EQ(error->kind, c2pa::ReaderErrorKind::other);
            EXPECT_EQ(error->text, provenance["detail"]);
        } else {
            EXPECT_NE(error->kind, c2pa::ReaderErrorKind::other) << error->text;
        }
        return;
    }
    const auto& reader = std::get<c2pa::Reader>(result);
    ASSERT_TRUE(expected.contains("failures")) << "expected a reader error";
    EXPECT_EQ(failure_codes(reader), expected["failures"].get<std::vector<std::string>>());
    EXPECT_EQ(success_codes(reader), expected["success"].get<std::vector<std::string>>());
    // Generator, title, issuer and AI declaration are compared only for files whose expected
    // provenance is valid.
    if (provenance["state"] != "valid") return;
    ASSERT_TRUE(reader.active_label());
    const auto& manifest = reader.manifests().at(*reader.active_label());
    EXPECT_EQ(manifest.claim_generator, optional_text(provenance["generator"]));
    EXPECT_EQ(manifest.title, optional_text(provenance["title"]));
    // The issuer is nullopt when the manifest has no signature information.
    EXPECT_EQ(manifest.signature_info ? manifest.signature_info->issuer : std::nullopt, optional_text(provenance["issuer"]));
    EXPECT_EQ(declares_ai(manifest), provenance["ai_generated"].get<bool>());
}

std::vector<nlohmann::json> reference_results() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(c2pa_test::read_text(c2pa_test::fixtures_dir() / "expected" / "reference-results.jsonl"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    // Keeps a missing or truncated results file from passing with few or no cases.
    EXPECT_GE(out.size(), 30u);
    return out;
}

TEST(C2paFixtures, MatchTheReferenceReader) {
    for (const auto& expected : reference_results())
        expect_reference_result(expected, optional_text(expected["trust"]));
}

// Files without Content Credentials, or that cannot be read, stay so whatever the trust list.
TEST(C2paFixtures, ReaderErrorsDoNotDependOnTheTrustList) {
    // Reruns, with the root bundle as trust list, only the lines read without trust that ended in
    // a reader error, and expects the same error.
    for (const auto& expected : reference_results())
        if (expected["trust"].is_null() && !expected.contains("failures"))
            expect_reference_result(expected, "test_cert_root_bundle.pem");
}

TEST(C2paFixtures, RefusesTrustListsWithoutCertificates) {
    // An empty text, non-PEM text and a PEM block whose body is not a certificate must all be
    // refused; an empty JSON object is accepted.
    for (const char* text : {"", "not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
        nlohmann::json j = {{"trust", {{"trust_anchors", text}}}};
        EXPECT_FALSE(c2pa::Settings::from_json(j.dump())) << text;
    }
    EXPECT_FALSE(c2pa::Settings::from_json("not json"));
    EXPECT_TRUE(c2pa::Settings::from_json("{}"));
}

struct Tamper {
    const char* file;
    std::uint64_t offset;
    // An empty list means a reader error is expected instead of failure codes.
    std::vector<std::string> failures;  // empty: a reader error is expected
};

TEST(C2paFixtures, TamperedFilesFail) {
    // Each case flips one bit at the offset. The expected codes show which part it lands in: media
    // bytes, the claim signature, a hashed assertion, or the store box's length.
    const Tamper cases[] = {
        {"reference-c2pa-rs.wav", 1000, {"assertion.dataHash.mismatch"}},
        {"reference-c2pa-rs.mp3", 15000, {"assertion.dataHash.mismatch"}},
        {"reference-c2pa-rs.m4a", 18000, {"assertion.bmffHash.mismatch"}},
        {"reference-c2pa-rs.wav", 82436 + 62, {"claimSignature.mismatch"}},
        {"reference-c2pa-rs.wav", 82112, {"assertion.hashedURI.mismatch"}},
        {"reference-c2pa-rs.wav", 81813, {}},  // the length of the store's own box
    };
    test_support::TempDir dir;
    const auto settings = trust_settings("crispasr-selfsigned.pem");
    for (const Tamper& t : cases) {
        SCOPED_TRACE(std::string(t.file) + " at " + std::to_string(t.offset));
        auto bytes = c2pa_test::read_bytes(fixture(t.file));
        ASSERT_LT(t.offset, bytes.size());
        // Flips only the lowest bit of the byte at the offset.
        bytes[t.offset] ^= 0x01;
        const auto path = dir / t.file;
        c2pa_test::write_file(path.string(), bytes);
        auto result = c2pa::Reader::open(path, settings);
        // A broken store box length must surface as an other-kind reader error with this exact
        // text.
        if (t.failures.empty()) {
            auto* error = std::get_if<c2pa::ReaderError>(&result);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind, c2pa::ReaderErrorKind::other);
            EXPECT_EQ(error->text, "invalid JUMB box");
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<c2pa::Reader>(result)) << std::get<c2pa::ReaderError>(result).text;
        EXPECT_EQ(failure_codes(std::get<c2pa::Reader>(result)), t.failures);
    }
}

}  // namespace

/*
 * Tests how Content Credentials (C2PA manifests) in a recording are classed into Provenance
 * states. A state is none, valid (generator, title, issuer, an AI flag and whether the signer is
 * unverified), invalid with failure codes, or unreadable with the reader's message.
 * check_content_credentials reads a file with an optional PEM trust list.
 * classify_content_credentials works on statuses already read, the active manifest label and the
 * manifests, and is tested directly with built manifests. The fixture test compares against a JSON
 * Lines file of reference results, and the last test shows that analyze passes the model folder's
 * trust list on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include <nlohmann/json.hpp>

#include "c2pa_test/fixtures.hpp"
#include "c2pa_test/test_signer.hpp"
#include "tesmar/analysis.hpp"
#include "tesmar/content_credentials.hpp"
#include "tesmar/engine.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar {
namespace {

using c2pa_test::fixture;

// A JSON string gives its text; null or any other value gives nullopt.
std::optional<std::string> optional_text(const nlohmann::json& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// Turns one reference record's provenance object into the expected state. Any state other than
// none, invalid or unreadable is read as valid with its five fields.
Provenance expected_provenance(const nlohmann::json& p) {
    const std::string state = p["state"];
    if (state == "none") return Provenance::None{};
    if (state == "invalid") return Provenance::Invalid{p["detail"]};
    if (state == "unreadable") return Provenance::Unreadable{p["detail"]};
    return Provenance::Valid{optional_text(p["generator"]), optional_text(p["title"]), optional_text(p["issuer"]),
                             p["ai_generated"].get<bool>(), p["signer_unverified"].get<bool>()};
}

// Renders any state as one line for failure messages, with "-" for absent texts.
std::string describe(const Provenance& p) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Provenance::Valid>)
                return "valid generator=" + c.generator.value_or("-") + " title=" + c.title.value_or("-") +
                       " issuer=" + c.issuer.value_or("-") + " ai=" + std::to_string(c.ai_generated) +
                       " unverified=" + std::to_string(c.signer_unverified);
            else if constexpr (std::is_same_v<T, Provenance::None>)
                return "none";
            else
                return std::string(std::is_same_v<T, Provenance::Invalid> ? "invalid " : "unreadable ") + c.detail;
        },
        p.state);
}

// Every fixture, without a trust list and with its own (or, where the reference ran none, with
// the C2PA test roots, which trust none of those signers), classed as the reference classes it.
TEST(ContentCredentials, FixturesAreClassedAsTheReferenceClassesThem) {
    // Each line names a file and a trust. A null trust records the result without a trust list;
    // otherwise it names the trust file used.
    std::map<std::string, nlohmann::json> without_trust, with_trust;
    std::istringstream lines(c2pa_test::read_text(c2pa_test::fixtures_dir() / "expected" / "reference-results.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line);
        (j["trust"].is_null() ? without_trust : with_trust)[j["file"]] = j;
    }
    // At least 20 fixtures guard against an empty or misread reference file.
    ASSERT_GE(without_trust.size(), 20u);
    for (const auto& [file, expected] : without_trust) {
        SCOPED_TRACE(file);
        const auto path = fixture(file);
        const auto none = check_content_credentials(path, std::nullopt);
        EXPECT_EQ(none, expected_provenance(expected["provenance"])) << describe(none);

        auto trusted = with_trust.find(file);
        const std::string trust_file = trusted != with_trust.end() ? std::string(trusted->second["trust"]) : "test_cert_root_bundle.pem";
        const auto& expected_trusted = trusted != with_trust.end() ? trusted->second : expected;
        // The trust list is passed as PEM text, not as a path.
        const auto with = check_content_credentials(path, c2pa_test::read_text(fixture(trust_file)));
        EXPECT_EQ(with, expected_provenance(expected_trusted["provenance"])) << trust_file << ": " << describe(with);
    }
}

// A failure status with only its code set.
c2pa::ValidationStatus failure(std::string code) { return {std::move(code), "", "", c2pa::StatusKind::failure}; }

// Every built manifest has the label urn:c2pa:one, the claim generator gen/1.0 and the signature
// issuer Org, which the valid cases report.
c2pa::Manifest manifest(nlohmann::ordered_json json, std::optional<std::string> title = std::nullopt) {
    c2pa::Manifest m;
    m.label = "urn:c2pa:one";
    m.title = std::move(title);
    m.claim_generator = "gen/1.0";
    m.signature_info = c2pa::SignatureInfo{"Es256", "Org", "CN", "1", std::nullopt};
    m.json = std::move(json);
    return m;
}

TEST(ContentCredentials, ClassesFailureCodesAndTheActiveManifest) {
    using Statuses = std::optional<std::vector<c2pa::ValidationStatus>>;
    const std::map<std::string, c2pa::Manifest> plain = {{"urn:c2pa:one", manifest({{"assertions", nlohmann::ordered_json::array()}})}};
    const std::map<std::string, c2pa::Manifest> none;
    // This is what the plain manifest classes as: generator gen/1.0, no title, issuer Org, not AI,
    // and a verified signer.
    const Provenance::Valid valid{"gen/1.0", std::nullopt, "Org", false, false};
    auto unverified = valid;
    unverified.signer_unverified = true;
    struct Case {
        const char* name;
        Statuses statuses;
        std::optional<std::string> active;
        const std::map<std::string, c2pa::Manifest>& manifests;
        Provenance expected;
    };
    const Case cases[] = {
        {"no status list", std::nullopt, "urn:c2pa:one", plain, valid},
        {"successes and information only", Statuses{{{"claimSignature.validated", "", "", c2pa::StatusKind::success},
                                                      {"signingCredential.ocsp.skipped", "", "", c2pa::StatusKind::informational}}},
         "urn:c2pa:one", plain, valid},
        {"only untrusted signers", Statuses{{failure("signingCredential.untrusted"), failure("signingCredential.untrusted")}}, "urn:c2pa:one", plain, unverified},
        {"a longer code with the untrusted prefix", Statuses{{failure("signingCredential.untrustedIssuer")}}, "urn:c2pa:one", plain, unverified},
        {"the untrusted code is left out of the detail",
         Statuses{{failure("assertion.dataHash.mismatch"), failure("signingCredential.untrusted"), failure("claimSignature.mismatch")}},
         "urn:c2pa:one", plain, Provenance::Invalid{"assertion.dataHash.mismatch, claimSignature.mismatch"}},
        {"invalid before the active manifest", Statuses{{failure("claim.malformed")}}, std::nullopt, none, Provenance::Invalid{"claim.malformed"}},
        {"no active manifest", Statuses{std::vector<c2pa::ValidationStatus>{}}, std::nullopt, plain, Provenance::None{}},
        {"active label names no manifest", Statuses{{failure("signingCredential.untrusted")}}, "urn:c2pa:two", plain, Provenance::None{}},
    };
    // Untrusted-signer codes, including longer codes that begin signingCredential.untrusted, only
    // mark the signer unverified. Any other failure makes the state invalid, even with no active
    // manifest, and the detail lists the remaining codes in order, joined by ", ". With no failure
    // and no active manifest, or with an active label that matches no manifest, the state is none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = classify_content_credentials(c.statuses, c.active, c.manifests);
        EXPECT_EQ(got, c.expected) << describe(got);
    }
}

TEST(ContentCredentials, AiDeclarationIsFoundAnywhereInTheManifest) {
    const std::string composite = "http://cv.iptc.org/newscodes/digitalsourcetype/compositeWithTrainedAlgorithmicMedia";
    struct Case {
        const char* name;
        c2pa::Manifest manifest;
        bool ai;
    };
    const Case cases[] = {
        {"composite digital source type in an action",
         manifest({{"assertions", {{{"label", "c2pa.actions.v2"}, {"data", {{"actions", {{{"digitalSourceType", composite}}}}}}}}}}), true},
        {"the name in the title", manifest({{"title", "not trainedAlgorithmicMedia at all"}}, "x"), true},
        {"a digital capture", manifest({{"assertions", {{{"data", "digitalCapture"}}}}}), false},
        {"a serialisation that fails", manifest({{"title", std::string("trainedAlgorithmicMedia \xff")}}), false},
    };
    // The title case shows that the marker counts even inside a sentence denying it. A manifest
    // that cannot be serialised because of invalid UTF-8 counts as having no AI declaration rather
    // than giving an error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = classify_content_credentials(std::nullopt, "urn:c2pa:one", {{"urn:c2pa:one", c.manifest}});
        const auto* valid = std::get_if<Provenance::Valid>(&got.state);
        ASSERT_NE(valid, nullptr) << describe(got);
        EXPECT_EQ(valid->ai_generated, c.ai);
    }
}

TEST(ContentCredentials, SignedAndPlainRecordings) {
    test_support::TempDir dir;
    c2pa_test::TestCa ca;
    c2pa_test::TestCa expired_ca({-30, -1, false, "Tesmar Test Signer Org"});
    const auto wav = c2pa_test::make_wav();
    const auto write = [&](const char* name, const c2pa_test::Bytes& bytes) {
        c2pa_test::write_file((dir / name).string(), bytes);
        return dir / name;
    };
    const auto ai = write("ai.wav", c2pa_test::sign_wav(wav, ca, {true, "Take 1", false, false}));
    const auto expired = write("expired.wav", c2pa_test::sign_wav(wav, expired_ca, {false, std::nullopt, false, false}));
    const auto plain = write("plain.wav", wav);
    const auto odd_title = write("odd-title.wav", c2pa_test::sign_wav(wav, ca, {true, "Take \xff", false, false}));
    c2pa_test::Oddities odd_agent;
    odd_agent.action_agent = "Synth \xc3\x28";
    const auto odd_action = write("odd-action.wav", c2pa_test::sign_wav(wav, ca, {true, "Take 1", false, false}, odd_agent));
    c2pa_test::Oddities shadowed;
    shadowed.shadowed_by_forgery = true;
    const auto twin = write("twin.wav", c2pa_test::sign_wav(wav, ca, {true, "Take 1", false, false}, shadowed));
    const auto text = write("notes.txt", {'h', 'i', '\n'});
    auto empty_store = wav;  // the plain WAV with an empty C2PA chunk at its end
    empty_store.insert(empty_store.end(), {'C', '2', 'P', 'A', 0, 0, 0, 0});
    // After the chunk is appended, the RIFF size at bytes 4–7 is rewritten little-endian as the
    // file length minus the 8-byte RIFF header.
    const auto riff_size = static_cast<std::uint32_t>(empty_store.size() - 8);
    for (int i = 0; i < 4; ++i) empty_store[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    const auto empty_chunk = write("empty-chunk.wav", empty_store);
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::optional<std::string> trust;
        Provenance expected;
    };
    const Case cases[] = {
        {"trusted", ai, ca.root_pem(), Provenance::Valid{std::nullopt, "Take 1", "Tesmar Test Signer Org", true, false}},
        {"untrusted root", ai, ca.other_root_pem(), Provenance::Valid{std::nullopt, "Take 1", "Tesmar Test Signer Org", true, true}},
        {"no trust list", ai, std::nullopt, Provenance::Valid{std::nullopt, "Take 1", "Tesmar Test Signer Org", true, true}},
        {"expired without a timestamp", expired, expired_ca.root_pem(), Provenance::Invalid{"signingCredential.expired"}},
        {"a title that is not UTF-8", odd_title, ca.root_pem(), Provenance::Unreadable{"claim could not be decoded: invalid UTF-8 in CBOR text"}},
        {"an AI action with a text that is not UTF-8", odd_action, ca.root_pem(), Provenance::Invalid{"assertion.cbor.invalid"}},
        {"a forged manifest under the active one's label", twin, ca.root_pem(), Provenance::Invalid{"assertion.missing"}},
        {"plain WAV", plain, std::nullopt, Provenance::None{}},
        {"a type that cannot carry credentials", text, std::nullopt, Provenance::None{}},
        {"an empty C2PA chunk holds no manifest store", empty_chunk, std::nullopt, Provenance::None{}},
        {"a missing file", dir / "missing.wav", std::nullopt, Provenance::Unreadable{"No such file or directory (os error 2)"}},
        {"an empty trust list is refused by the reader", plain, "", Provenance::Unreadable{"Invalid settings: trust anchors hold no certificate"}},
    };
    // A signer outside the trust list, or no list at all, still gives valid with signer_unverified
    // set. An expired certificate without a timestamp is invalid. Bad UTF-8 in the claim title
    // makes the file unreadable, while bad UTF-8 in an action is an invalid assertion. No store or
    // an empty store gives none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = check_content_credentials(c.path, c.trust);
        EXPECT_EQ(got, c.expected) << describe(got);
    }
}

// The analysis checks with the trust list of the engine's model folder, C2PA-TRUST-LIST.pem.
TEST(ContentCredentials, AnalysisUsesTheModelFoldersTrustList) {
    const auto recording = fixture("reference-c2pa-rs.wav");
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "with the signer's certificate as the trust list" : "without a trust list");
        test_support::TempDir dir;
        const auto models = test_support::model_folder(dir / "models", "stand_in");
        // With the fixture signer's certificate written as C2PA-TRUST-LIST.pem, the signer is
        // verified. Without it, the same valid state has signer_unverified set.
        if (trusted)
            c2pa_test::write_file((models / "C2PA-TRUST-LIST.pem").string(),
                                  c2pa_test::read_bytes(fixture("crispasr-selfsigned.pem")));
        auto tools = locate_ffmpeg(FfmpegSearch{models, {}, {}, "/usr/bin"});
        ASSERT_TRUE(tools) << tools.error().joined();
        auto engine = build_engine(*tools, models);
        ASSERT_TRUE(engine) << engine.error().joined();
        std::atomic<bool> cancel{false};
        // An empty progress callback: only the provenance of the finished report is checked.
        auto report = analyze(*engine, recording, cancel, {});
        ASSERT_TRUE(report) << report.error().joined();
        EXPECT_EQ(report->provenance, Provenance(Provenance::Valid{std::nullopt, std::nullopt, "CrispASR", true, !trusted}))
            << describe(report->provenance);
    }
}

}  // namespace
}  // namespace tesmar

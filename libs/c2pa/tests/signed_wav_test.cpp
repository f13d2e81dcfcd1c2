// WAV files signed here with an in-memory test CA: trust, expiry, forgeries and the AI
// declaration, independent of the fixture files.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "c2pa/reader.hpp"
#include "c2pa_test/test_signer.hpp"
#include "test_support/temp_dir.hpp"

namespace {

enum class Anchors { none, root, intermediate, other_root, impostor_root };

struct Case {
    const char* name;
    c2pa_test::SignerOptions signer;
    c2pa_test::ManifestOptions manifest;
    Anchors anchors;
    std::vector<std::string> failures;
};

std::string anchors_pem(const c2pa_test::TestCa& ca, Anchors anchors) {
    switch (anchors) {
    case Anchors::none: return {};
    case Anchors::root: return ca.root_pem();
    case Anchors::intermediate: return ca.intermediate_pem();
    case Anchors::other_root: return ca.other_root_pem();
    case Anchors::impostor_root: return ca.impostor_root_pem();
    }
    return {};
}

c2pa::Settings settings_for(const std::string& pem) {
    if (pem.empty()) return {};
    auto settings = c2pa::Settings::from_json(nlohmann::json{{"trust", {{"trust_anchors", pem}}}}.dump());
    EXPECT_TRUE(settings);
    return settings ? *settings : c2pa::Settings{};
}

TEST(SignedWav, TrustExpiryAndForgeries) {
    const c2pa_test::SignerOptions good;
    const c2pa_test::SignerOptions expired{-30, -1, false, "Tesmar Test Signer Org"};
    const c2pa_test::SignerOptions ca_signer{-1, 365, true, "Tesmar Test Signer Org"};
    const Case cases[] = {
        {"trusted through the root", good, {}, Anchors::root, {}},
        {"trusted through the intermediate", good, {}, Anchors::intermediate, {}},
        {"no trust list", good, {}, Anchors::none, {"signingCredential.untrusted"}},
        {"another root", good, {}, Anchors::other_root, {"signingCredential.untrusted"}},
        {"a root with the same name but another key", good, {}, Anchors::impostor_root, {"signingCredential.untrusted"}},
        {"expired without a timestamp", expired, {}, Anchors::root, {"signingCredential.expired"}},
        {"signed by a CA certificate", ca_signer, {}, Anchors::root, {"signingCredential.invalid"}},
        {"signed with a key that is not the certificate's", good, {false, std::nullopt, true, false}, Anchors::root, {"claimSignature.mismatch"}},
        {"a v2 claim without a generator name", good, {false, std::nullopt, false, true}, Anchors::root, {"claim.malformed"}},
    };
    test_support::TempDir dir;
    const auto wav = c2pa_test::make_wav();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c2pa_test::TestCa ca(c.signer);
        const auto path = dir / "signed.wav";
        c2pa_test::write_file(path.string(), c2pa_test::sign_wav(wav, ca, c.manifest));
        auto result = c2pa::Reader::open(path, settings_for(anchors_pem(ca, c.anchors)));
        ASSERT_TRUE(std::holds_alternative<c2pa::Reader>(result)) << std::get<c2pa::ReaderError>(result).text;
        const auto& reader = std::get<c2pa::Reader>(result);
        std::vector<std::string> codes;
        for (const auto& s : *reader.validation_status()) codes.push_back(s.code);
        EXPECT_EQ(codes, c.failures);
    }
}

TEST(SignedWav, ManifestCarriesTheDeclarationsAndTheSigner) {
    test_support::TempDir dir;
    c2pa_test::TestCa ca;
    const auto wav = c2pa_test::make_wav();
    for (bool ai : {true, false}) {
        SCOPED_TRACE(ai ? "AI-declared" : "captured");
        const auto path = dir / "signed.wav";
        c2pa_test::write_file(path.string(), c2pa_test::sign_wav(wav, ca, {ai, "Take 1", false, false}));
        auto result = c2pa::Reader::open(path, settings_for(ca.root_pem()));
        ASSERT_TRUE(std::holds_alternative<c2pa::Reader>(result));
        const auto& reader = std::get<c2pa::Reader>(result);
        ASSERT_TRUE(reader.active_label());
        const auto& manifest = reader.manifests().at(*reader.active_label());
        EXPECT_EQ(manifest.title, "Take 1");
        EXPECT_EQ(manifest.claim_generator, std::nullopt);  // v2 claims carry only generator information
        ASSERT_TRUE(manifest.signature_info);
        EXPECT_EQ(manifest.signature_info->issuer, "Tesmar Test Signer Org");
        EXPECT_EQ(manifest.signature_info->common_name, "Tesmar Test Signer");
        auto json = c2pa::Reader::compact_json(manifest);
        ASSERT_TRUE(json);
        EXPECT_EQ(json->find("trainedAlgorithmicMedia") != std::string::npos, ai);
    }
}

TEST(SignedWav, AnyChangedByteBreaksTheBinding) {
    test_support::TempDir dir;
    c2pa_test::TestCa ca;
    const auto signed_wav = c2pa_test::sign_wav(c2pa_test::make_wav(), ca, {true, std::nullopt, false, false});
    const auto settings = settings_for(ca.root_pem());
    // The RIFF size field, a sample, the last sample before the store.
    for (std::size_t offset : {std::size_t{5}, std::size_t{100}, std::size_t{44 + 2 * 8000 - 1}}) {
        SCOPED_TRACE(offset);
        auto bytes = signed_wav;
        bytes[offset] ^= 0x10;
        const auto path = dir / "tampered.wav";
        c2pa_test::write_file(path.string(), bytes);
        auto result = c2pa::Reader::open(path, settings);
        if (auto* error = std::get_if<c2pa::ReaderError>(&result)) {
            EXPECT_EQ(error->kind, c2pa::ReaderErrorKind::other);  // a broken RIFF size
            continue;
        }
        const auto& failures = *std::get<c2pa::Reader>(result).validation_status();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].code, "assertion.dataHash.mismatch");
    }
}

}  // namespace

/*
 * Builds signed WAV files for the tests without any fixture files. TestCa generates P-256 keys and
 * X.509 certificates in memory: a root, an intermediate it signs, a signer certificate the
 * intermediate signs, an unrelated root and a root with the root's name but its own key. It hands
 * out PEM for trust lists, the DER chain and raw ES256 signatures. sign_wav encodes assertions
 * with a small CBOR writer, wraps them in JUMBF boxes, hashes them into a v2 claim, signs the
 * claim as a COSE_Sign1 and appends the store as a RIFF chunk. Every OpenSSL or size failure
 * throws through check.
 */
#include "c2pa_test/test_signer.hpp"

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "openssl_types.hpp"

namespace c2pa_test {
namespace {

namespace ossl = c2pa::ossl;

using ossl::BioPtr;
using ossl::EcdsaSigPtr;
using ossl::MdCtxPtr;
using ossl::PkeyPtr;
using ossl::X509Ptr;

// Each OpenSSL failure becomes a std::runtime_error prefixed "test signer: ", so a broken setup
// aborts the test instead of producing a half-built file.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test signer: ") + what);
}

PkeyPtr new_key() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context takes the issuer and the subject because "hash" reads the subject's public key and
// "keyid:always" reads the issuer's key identifier. The subject's key must therefore be set before
// this call. X509_add_ext stores a copy, which is why the local extension is freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Validity is given in days relative to now. The default runs from one day ago to 3650 days ahead.
struct CertSpec {
    std::string common_name;
    std::string organization;
    bool ca = false;
    long from_days = -1, to_days = 3650;
};

// With a null issuer the certificate is self-signed: its issuer name is its own subject and it is
// signed with its own key. The serial counter is static and shared by every TestCa in the process,
// so the first certificate gets 1001. Version 2 is the zero-based value for X.509 v3.
X509Ptr make_certificate(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    static long serial = 1000;
    X509Ptr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    // Days are converted to seconds, so from_days -30 becomes -2592000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.from_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.to_days * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.organization.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* issuer_cert = issuer ? issuer : cert.get();
    add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
    // Only issued certificates get an authority key identifier. The self-signed roots carry only a
    // subject key identifier.
    if (issuer) add_extension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
    // A signer created with signer_is_ca takes this branch. Its leaf then claims CA:TRUE and
    // keyCertSign, which the reader reports as signingCredential.invalid.
    if (spec.ca) {
        add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), issuer_cert, NID_ext_key_usage, "emailProtection");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "certificate signing");
    return cert;
}

// The PEM text is copied out of the memory BIO before BioPtr frees it.
std::string to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// i2d_X509 is called twice: first with null to get the length, then to write. Because it advances
// the pointer it is given, a separate pointer p is used instead of out.data().
Bytes to_der(X509* cert) {
    int length = i2d_X509(cert, nullptr);
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

// OpenSSL produces a DER ECDSA-Sig-Value. It is decoded, and r and s are each left-padded to 32
// bytes, giving the fixed 64-byte r||s form. For example, an r that is 31 bytes long gets one
// leading zero.
Bytes es256_sign(EVP_PKEY* key, const Bytes& message) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    check(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
    std::size_t length = 0;
    check(EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) == 1, "sign size");
    Bytes der(length);
    check(EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) == 1, "sign");
    const unsigned char* p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
    check(sig != nullptr, "signature decoding");
    Bytes out(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32);
    return out;
}

// A minimal CBOR encoder, independent of the reader's decoder.
struct Cbor {
    // head writes the shortest CBOR form of n. Below 24, n goes into the initial byte. Otherwise
    // additional info 24, 25 or 26 is followed by 1, 2 or 4 big-endian bytes. For example, a
    // 300-byte text gives 0x79 0x01 0x2C.
    Bytes out;
    Cbor& head(unsigned major, std::uint64_t n) {
        auto type = static_cast<std::uint8_t>(major << 5);
        if (n < 24) {
            out.push_back(static_cast<std::uint8_t>(type | n));
        } else if (n <= 0xff) {
            out.insert(out.end(), {static_cast<std::uint8_t>(type | 24), static_cast<std::uint8_t>(n)});
        } else if (n <= 0xffff) {
            out.insert(out.end(), {static_cast<std::uint8_t>(type | 25), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        } else {
            out.push_back(static_cast<std::uint8_t>(type | 26));
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        }
        return *this;
    }
    Cbor& uint(std::uint64_t n) { return head(0, n); }
    // CBOR stores a negative n as -1-n, so neg(-7) writes 6 under major type 1, which is byte
    // 0x26.
    Cbor& neg(std::int64_t n) { return head(1, static_cast<std::uint64_t>(-1 - n)); }
    Cbor& bytes(const Bytes& b) { head(2, b.size()); out.insert(out.end(), b.begin(), b.end()); return *this; }
    Cbor& text(const std::string& s) { head(3, s.size()); out.insert(out.end(), s.begin(), s.end()); return *this; }
    Cbor& array(std::size_t n) { return head(4, n); }
    Cbor& map(std::size_t n) { return head(5, n); }
    Cbor& tag(std::uint64_t n) { return head(6, n); }
    Cbor& null() { out.push_back(0xf6); return *this; }
};

// Box sizes are big-endian, while RIFF fields written with put_u32le are little-endian.
void put_u32be(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The 4-byte size counts the 8-byte header, so a 10-byte payload gets size 18. type must point to
// at least four characters.
Bytes box(const char* type, const Bytes& payload) {
    Bytes out;
    put_u32be(out, static_cast<std::uint32_t>(8 + payload.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The first four ASCII characters become the first four bytes of a 16-byte identifier, followed by
// the fixed suffix.
Bytes c2pa_uuid(const char* ascii) {
    Bytes id(ascii, ascii + 4);
    const std::uint8_t suffix[] = {0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    id.insert(id.end(), std::begin(suffix), std::end(suffix));
    return id;
}

// The jumd description box holds the UUID, a toggle byte and the zero-terminated label. The child
// boxes follow it inside the jumb payload.
Bytes superbox(const Bytes& uuid, const std::string& label, const std::vector<Bytes>& children) {
    Bytes description = uuid;
    description.push_back(0x03);  // requestable, label present
    description.insert(description.end(), label.begin(), label.end());
    description.push_back(0);
    Bytes payload = box("jumd", description);
    for (const auto& child : children) payload.insert(payload.end(), child.begin(), child.end());
    return box("jumb", payload);
}

Bytes cbor_assertion(const std::string& label, const Bytes& cbor) {
    return superbox(c2pa_uuid("cbor"), label, {box("cbor", cbor)});
}

// Labels count from 1. In JSON form the text always starts with one 0, so a filler_items of 0
// still yields "[0]". In CBOR form the array head is followed by filler_items bytes of 0x00, each
// one an unsigned zero; for example, 3 items give 0x83 00 00 00.
std::pair<std::string, Bytes> filler_assertion(std::size_t index, const Oddities& oddities) {
    const std::string label = "org.tesmar.filler__" + std::to_string(index + 1);
    if (oddities.filler_as_json) {
        std::string text = "[0";
        for (std::size_t i = 1; i < oddities.filler_items; ++i) text += ",0";
        text += "]";
        return {label, superbox(c2pa_uuid("json"), label, {box("json", Bytes(text.begin(), text.end()))})};
    }
    Cbor c;
    c.array(oddities.filler_items);
    c.out.resize(c.out.size() + oddities.filler_items, 0x00);
    return {label, cbor_assertion(label, c.out)};
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
    return out;
}

// The body of a superbox (without its own header): what hashed URIs cover.
Bytes body(const Bytes& superbox_bytes) { return Bytes(superbox_bytes.begin() + 8, superbox_bytes.end()); }

// The action map's entry count must match what follows: 2 entries, or 3 when a softwareAgent is
// appended after the map has been opened.
Bytes actions_assertion(bool ai, const std::optional<std::string>& agent) {
    const std::string source = ai ? "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia"
                                  : "http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture";
    Cbor c;
    c.map(1).text("actions").array(1).map(agent ? 3 : 2).text("action").text("c2pa.created").text("digitalSourceType").text(source);
    if (agent) c.text("softwareAgent").text(*agent);
    return cbor_assertion("c2pa.actions.v2", c.out);
}

// There is a single exclusion, from start for length bytes, and the 4-entry map must match the
// four keys written.
Bytes data_hash_assertion(std::uint64_t start, std::uint64_t length, const Bytes& hash) {
    Cbor c;
    c.map(4).text("exclusions").array(1).map(2).text("start").uint(start).text("length").uint(length);
    c.text("name").text("jumbf manifest").text("alg").text("sha256").text("hash").bytes(hash);
    return cbor_assertion("c2pa.hash.data", c.out);
}

// Every manifest built here, the shadowing forgery included, uses this one label.
const std::string manifest_label = "urn:c2pa:6a0bd4f2-0d2c-4c5e-9f6e-1d2e3f405162";

// The base map has 5 keys: instanceID, claim_generator_info, signature, created_assertions and
// alg. A title adds one and claim filler adds one, so the count must change whenever a key is
// added. Each assertion reference carries the SHA-256 of its superbox body without the 8-byte
// header.
Bytes claim_cbor(const std::vector<std::pair<std::string, Bytes>>& assertions, const ManifestOptions& options,
                 std::size_t filler_items) {
    Cbor c;
    c.map((options.title ? 6 : 5) + (filler_items ? 1 : 0));
    c.text("instanceID").text("xmp:iid:1b7e2c6d-0000-4000-8000-000000000001");
    if (options.unnamed_generator) c.text("claim_generator_info").map(1).text("version").text("1.0");
    else c.text("claim_generator_info").map(1).text("name").text("tesmar test signer");
    c.text("signature").text("self#jumbf=c2pa.signature");
    c.text("created_assertions").array(assertions.size());
    for (const auto& [label, box_bytes] : assertions)
        c.map(2).text("url").text("self#jumbf=c2pa.assertions/" + label).text("hash").bytes(sha256(body(box_bytes)));
    c.text("alg").text("sha256");
    if (options.title) c.text("dc:title").text(*options.title);
    if (filler_items) {
        c.text("org.tesmar.filler").array(filler_items);
        c.out.resize(c.out.size() + filler_items, 0x00);
    }
    return c.out;
}

// The signature covers the Sig_structure ["Signature1", protected header, empty external data,
// claim]. The emitted tag-18 array carries a null payload, so the claim is read from its own box.
// The protected header holds the algorithm and the certificate array, leaf first.
Bytes cose_sign1(const TestCa& ca, const Bytes& claim, bool wrong_key) {
    Cbor header;
    const auto chain = ca.chain();
    header.map(2).uint(1).neg(-7).uint(33).array(chain.size());
    for (const auto& cert : chain) header.bytes(cert);
    Cbor tbs;
    tbs.array(4).text("Signature1").bytes(header.out).bytes({}).bytes(claim);
    Bytes signature = wrong_key ? ca.sign_with_wrong_key(tbs.out) : ca.sign(tbs.out);
    Cbor sign1;
    sign1.tag(18).array(4).bytes(header.out).map(0).null().bytes(signature);
    return sign1.out;
}

// The children are in the order assertion store, claim, signature, matching the self#jumbf URIs
// the claim uses.
Bytes manifest_box(const std::vector<std::pair<std::string, Bytes>>& assertions, const Bytes& claim, const Bytes& signature) {
    std::vector<Bytes> assertion_boxes;
    for (const auto& [label, box_bytes] : assertions) assertion_boxes.push_back(box_bytes);
    return superbox(c2pa_uuid("c2ma"), manifest_label,
                    {superbox(c2pa_uuid("c2as"), "c2pa.assertions", assertion_boxes),
                     superbox(c2pa_uuid("c2cl"), "c2pa.claim.v2", {box("cbor", claim)}),
                     superbox(c2pa_uuid("c2cs"), "c2pa.signature", {box("cbor", signature)})});
}

// For shadowed_by_forgery, two manifests are written under the same label. The first has an
// unsigned "Forged" claim naming only the data hash, next to the real signature. The second has
// the real claim but only the data-hash assertion, so the actions assertion that claim names is
// absent.
Bytes manifest_store(const std::vector<std::pair<std::string, Bytes>>& assertions, const Bytes& claim, const Bytes& signature,
                     const Oddities& oddities) {
    if (!oddities.shadowed_by_forgery) return superbox(c2pa_uuid("c2pa"), "c2pa", {manifest_box(assertions, claim, signature)});
    std::vector<std::pair<std::string, Bytes>> binding_only;
    for (const auto& assertion : assertions)
        if (assertion.first == "c2pa.hash.data") binding_only.push_back(assertion);
    const Bytes forged_claim = claim_cbor(binding_only, {false, "Forged", false, false}, oddities.claim_filler_items);
    return superbox(c2pa_uuid("c2pa"), "c2pa",
                    {manifest_box(binding_only, forged_claim, signature), manifest_box(binding_only, claim, signature)});
}

}  // namespace

// Owns every key and certificate through the smart pointers, so the header needs no OpenSSL types.
// wrong_key has no certificate at all.
struct TestCa::Parts {
    PkeyPtr root_key, intermediate_key, signer_key, other_key, impostor_key, wrong_key;
    X509Ptr root, intermediate, signer, other_root, impostor_root;
};

// Six fresh keys are made per instance. Only the signer certificate takes its name, validity and
// CA flag from options. The impostor repeats the root's subject with impostor_key, so a chain
// matched by name fails on the key.
TestCa::TestCa(const SignerOptions& options) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.root_key = new_key();
    p.intermediate_key = new_key();
    p.signer_key = new_key();
    p.other_key = new_key();
    p.impostor_key = new_key();
    p.wrong_key = new_key();
    p.root = make_certificate({"Tesmar Test Root CA", "Tesmar Test", true}, p.root_key.get(), nullptr, nullptr);
    p.intermediate = make_certificate({"Tesmar Test Intermediate CA", "Tesmar Test", true}, p.intermediate_key.get(),
                                      p.root.get(), p.root_key.get());
    p.signer = make_certificate({"Tesmar Test Signer", options.organization, options.signer_is_ca, options.valid_from_days,
                                 options.valid_to_days},
                                p.signer_key.get(), p.intermediate.get(), p.intermediate_key.get());
    p.other_root = make_certificate({"Other Test Root CA", "Other", true}, p.other_key.get(), nullptr, nullptr);
    p.impostor_root = make_certificate({"Tesmar Test Root CA", "Tesmar Test", true}, p.impostor_key.get(), nullptr, nullptr);
}

// Both the destructor and the move constructor are defaulted here, where Parts is a complete type.
TestCa::~TestCa() = default;
TestCa::TestCa(TestCa&&) noexcept = default;

std::string TestCa::root_pem() const { return to_pem(parts_->root.get()); }
std::string TestCa::intermediate_pem() const { return to_pem(parts_->intermediate.get()); }
std::string TestCa::other_root_pem() const { return to_pem(parts_->other_root.get()); }
std::string TestCa::impostor_root_pem() const { return to_pem(parts_->impostor_root.get()); }
// The chain starts with the leaf followed by the intermediate; the root is never included.
std::vector<Bytes> TestCa::chain() const { return {to_der(parts_->signer.get()), to_der(parts_->intermediate.get())}; }
Bytes TestCa::sign(const Bytes& message) const { return es256_sign(parts_->signer_key.get(), message); }
Bytes TestCa::sign_with_wrong_key(const Bytes& message) const { return es256_sign(parts_->wrong_key.get(), message); }

// The samples are a 16-bit little-endian sine wave with amplitude 8000. The header is 44 bytes, so
// 8000 samples give a 16044-byte file whose RIFF size field is 16036.
Bytes make_wav(std::size_t samples) {
    Bytes data;
    for (std::size_t i = 0; i < samples; ++i) {
        auto v = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.06));
        data.push_back(static_cast<std::uint8_t>(v));
        data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    put_u32le(out, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32le(out, 16);
    const std::uint8_t fmt[] = {1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0, 2, 0, 16, 0};  // PCM, mono, 16 kHz, 16 bit
    out.insert(out.end(), std::begin(fmt), std::end(fmt));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_u32le(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes sign_wav(const Bytes& wav, const TestCa& ca, const ManifestOptions& options, const Oddities& oddities) {
    // The new chunk's header starts at the current end of the file, and that offset becomes the
    // exclusion start.
    const std::uint64_t chunk_start = wav.size();
    const Bytes actions = actions_assertion(options.ai_generated, oddities.action_agent);
    std::vector<std::pair<std::string, Bytes>> fillers;
    for (std::size_t i = 0; i < oddities.filler_assertions; ++i) fillers.push_back(filler_assertion(i, oddities));
    // Assertions are ordered actions, then data hash, then any fillers. Only the length and the
    // hash vary between calls.
    auto build = [&](std::uint64_t length, const Bytes& hash) {
        std::vector<std::pair<std::string, Bytes>> assertions = {
            {"c2pa.actions.v2", actions}, {"c2pa.hash.data", data_hash_assertion(chunk_start, length, hash)}};
        assertions.insert(assertions.end(), fillers.begin(), fillers.end());
        Bytes claim = claim_cbor(assertions, options, oddities.claim_filler_items);
        return manifest_store(assertions, claim, cose_sign1(ca, claim, options.wrong_key), oddities);
    };
    // The store's size enters the exclusion it holds: settle it first with a stand-in hash.
    std::uint64_t length = 0;
    // length counts the 8-byte chunk header plus the store, and it is written into the store
    // itself as a CBOR uint whose width can change. For example, a pass with length 0 writes one
    // byte; if the result is 3008, the next pass needs a 3-byte uint and grows by 2. Four passes
    // let it settle.
    for (int pass = 0; pass < 4; ++pass) length = 8 + build(length, Bytes(32)).size();

    Bytes out = wav;
    const std::uint64_t store_size = length - 8;
    // The RIFF size counts everything after its 8-byte header: the original body, the new chunk
    // and the pad byte that keeps an odd-sized chunk word-aligned.
    const std::uint32_t riff_size = static_cast<std::uint32_t>(out.size() - 8 + length + (store_size & 1));
    // The final RIFF size is patched in before hashing, so the hash covers the header as it is
    // shipped.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    Bytes hashed(out.begin(), out.end());  // everything before the chunk, and its pad byte after it
    // The pad byte lies just past the excluded range, so it is part of the hashed data.
    if (store_size & 1) hashed.push_back(0);
    Bytes store = build(length, sha256(hashed));
    // Throws if four passes did not settle the size, or if the real hash changed the encoding.
    check(store.size() == store_size, "store size changed");
    out.insert(out.end(), {'C', '2', 'P', 'A'});
    put_u32le(out, static_cast<std::uint32_t>(store.size()));
    out.insert(out.end(), store.begin(), store.end());
    if (store_size & 1) out.push_back(0);
    return out;
}

// The file is opened in binary mode and truncated. A failed open or write throws through check.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(out.good(), "write");
}

}  // namespace c2pa_test

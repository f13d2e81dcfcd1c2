/*
 * Splits a C2PA manifest store buffer into its manifests. ManifestStore::parse moves the buffer
 * into the store before parsing, so the JUMBF views and each manifest's claim and signature views
 * point into the store's own bytes. read_manifest then picks out each manifest's claim, signature
 * and assertion store. find looks manifests up by label.
 */
#include "manifest_store.hpp"

#include <algorithm>

namespace c2pa {
namespace {

// Limits on assertions per manifest and manifests per store; exceeding either fails the whole
// parse.
constexpr std::size_t max_assertions = 100'000;
constexpr std::size_t max_manifests = 1'000;

bool has_type(const jumbf::SuperBox& box, const char (&ascii)[5]) { return box.type == jumbf::c2pa_uuid(ascii); }

const jumbf::Box* content(const jumbf::SuperBox& box, std::uint32_t type) {
    for (const auto& c : box.contents)
        if (c.type == type) return &c;
    return nullptr;
}

// More than one claim is an error, but only the first signature box with CBOR content and the
// first assertion store are taken, and later ones are ignored.
common::Result<ManifestBoxes> read_manifest(const jumbf::SuperBox& box) {
    ManifestBoxes out;
    out.box = &box;
    const jumbf::SuperBox* claim = nullptr;
    for (const auto& child : box.superboxes) {
        if (has_type(child, "c2cl")) {
            if (claim) return common::Error("claim.multiple: more than one claim in manifest " + box.label);
            claim = &child;
        } else if (has_type(child, "c2cs") && !out.has_signature) {
            if (const auto* cbor = content(child, jumbf::fourcc("cbor"))) {
                out.signature = cbor->payload;
                out.has_signature = true;
            }
        } else if (has_type(child, "c2as") && !out.assertions) {
            out.assertions = &child;
        }
    }
    if (!claim) return common::Error("claim missing from manifest " + box.label);
    const auto* claim_cbor = content(*claim, jumbf::fourcc("cbor"));
    if (!claim_cbor) {
        // A claim holding JSON instead of CBOR gets its own error.
        if (content(*claim, jumbf::fourcc("json"))) return common::Error("prerelease content detected");
        return common::Error("claim could not be read: no CBOR content");
    }
    out.claim = claim_cbor->payload;
    // Records whether the claim box carries the v2 claim label.
    out.claim_v2_label = claim->label == "c2pa.claim.v2";
    if (!out.assertions) return common::Error("assertion store missing from manifest " + box.label);
    if (out.assertions->superboxes.size() > max_assertions) return common::Error("too many assertions");
    return out;
}

}  // namespace

common::Result<ManifestStore> ManifestStore::parse(Bytes data) {
    ManifestStore store;
    // The buffer is moved in first so that the parsed views refer to store.data_ and not to the
    // argument.
    store.data_ = std::move(data);
    std::size_t used = 0;
    auto root = jumbf::parse_superbox(store.data_, used);
    if (!root) return std::move(root).error();
    store.root_ = std::move(*root);
    if (!has_type(store.root_, "c2pa")) return common::Error("\"c2pa\" block not found");
    for (const auto& box : store.root_.superboxes) {
        // A compressed or update manifest anywhere in the store rejects the whole store.
        if (has_type(box, "c2cm")) return common::Error("compressed manifests are not supported");
        if (has_type(box, "c2um")) return common::Error("update manifests are not supported");
        if (!has_type(box, "c2ma") && !has_type(box, "c2md")) continue;  // unknown boxes are skipped
        // The check comes before the push, so exactly max_manifests manifests are allowed.
        if (store.manifests_.size() == max_manifests) return common::Error("too many manifests in the store");
        auto manifest = read_manifest(box);
        if (!manifest) return std::move(manifest).error();
        store.manifests_.push_back(*manifest);
    }
    return store;
}

const ManifestBoxes* ManifestStore::find(std::string_view label) const {
    // Searching from the back makes the last manifest with a given label win when labels repeat.
    auto it = std::find_if(manifests_.rbegin(), manifests_.rend(), [&](const auto& m) { return m.label() == label; });
    return it == manifests_.rend() ? nullptr : &*it;
}

}  // namespace c2pa

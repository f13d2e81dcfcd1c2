#pragma once
// The manifest store's boxes: which superboxes are manifests, and in each the claim, the claim
// signature and the assertion store. Views point into the store's own bytes.

#include <string>
#include <vector>

#include "jumbf.hpp"

namespace c2pa {

struct ManifestBoxes {
    const jumbf::SuperBox* box = nullptr;
    ByteView claim;               // the claim's CBOR bytes, exactly as signed
    bool claim_v2_label = false;  // "c2pa.claim.v2"
    ByteView signature;           // the COSE_Sign1 bytes; empty when the manifest has none
    bool has_signature = false;
    const jumbf::SuperBox* assertions = nullptr;
    const std::string& label() const { return box->label; }
};

class ManifestStore {
public:
    static common::Result<ManifestStore> parse(Bytes data);

    const std::vector<ManifestBoxes>& manifests() const { return manifests_; }
    // The last manifest with that label.
    const ManifestBoxes* find(std::string_view label) const;

private:
    Bytes data_;
    jumbf::SuperBox root_;
    std::vector<ManifestBoxes> manifests_;
};

}  // namespace c2pa

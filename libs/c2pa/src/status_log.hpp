/*
 * Collects the validation entries of one manifest in the order they are added. The three public
 * adders differ only in the kind they stamp, and each one goes through the single private append,
 * so entries() keeps insertion order and failures() is a filtered view of the same list.
 */
#pragma once
// The validation entries of one manifest, in the order the checks ran.

#include <string>
#include <vector>

#include "c2pa/reader.hpp"

namespace c2pa {

class StatusLog {
public:
    void success(std::string code, std::string url, std::string explanation = {}) {
        add(StatusKind::success, std::move(code), std::move(url), std::move(explanation));
    }
    void info(std::string code, std::string url, std::string explanation = {}) {
        add(StatusKind::informational, std::move(code), std::move(url), std::move(explanation));
    }
    void failure(std::string code, std::string url, std::string explanation = {}) {
        add(StatusKind::failure, std::move(code), std::move(url), std::move(explanation));
    }

    const std::vector<ValidationStatus>& entries() const { return entries_; }
    // Builds a new vector of copies in log order. It is empty when no failure was logged.
    std::vector<ValidationStatus> failures() const {
        std::vector<ValidationStatus> out;
        for (const auto& e : entries_)
            if (e.kind == StatusKind::failure) out.push_back(e);
        return out;
    }

private:
    void add(StatusKind kind, std::string code, std::string url, std::string explanation) {
        entries_.push_back(ValidationStatus{std::move(code), std::move(url), std::move(explanation), kind});
    }
    std::vector<ValidationStatus> entries_;
};

}  // namespace c2pa

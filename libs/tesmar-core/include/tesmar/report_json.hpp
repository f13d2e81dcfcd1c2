#pragma once
// The Report's JSON form: a compact one-pass writer (members in declaration order, tag maps in key
// order, singles written as singles, non-finite numbers as null) and the reader of that form with
// its exact messages.

#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "tesmar/report.hpp"

namespace tesmar {

// Fails only with "path contains invalid UTF-8 characters" when `input` is not UTF-8.
common::Result<std::string> write_report_json(const Report& report);

// Reads a Report from a parsed JSON value. A failure is one message text (a single-frame error)
// such as "missing field `input`" or "invalid type: null, expected f32"; nothing partial is returned.
common::Result<Report> read_report(const nlohmann::ordered_json& value);

// The Provenance object as the report writes it: `state` first, then the case's members.
nlohmann::ordered_json provenance_to_json(const Provenance& provenance);

}  // namespace tesmar

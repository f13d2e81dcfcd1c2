#pragma once
// Shortest round-trip number text for JSON: a single stays a single (0.1f is "0.1"), whole numbers
// keep ".0" ("10.0", "-0.0"), and a value that is not finite is written as null.

#include <string>

namespace common {

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);
std::string json_number(double value);
std::string json_number(float value);

}  // namespace common

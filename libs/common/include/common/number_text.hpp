#pragma once
// Shortest round-trip number text for JSON: a single stays a single (0.1f is "0.1"), whole numbers
// keep ".0" ("10.0", "-0.0", "100000.0"), and a value that is not finite is written as null. Plain
// decimals below 10^16 (10^13 for a single) and from 0.00001 (0.000001); beyond, the shortest
// digits with an exponent ("1e16", "1.5e-7").

#include <string>

namespace common {

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);
std::string json_number(double value);
std::string json_number(float value);

}  // namespace common

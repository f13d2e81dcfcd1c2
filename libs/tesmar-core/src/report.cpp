/*
 * Gives the text names of bands and provenance states. provenance_tag indexes by the variant's
 * alternative index, so those alternatives must stay in the order none, valid, invalid,
 * unreadable.
 */
#include "tesmar/report.hpp"

namespace tesmar {

std::string_view band_name(Band band) {
    switch (band) {
    case Band::strong_synthetic_indicators: return "strong_synthetic_indicators";
    case Band::weak_synthetic_indicators: return "weak_synthetic_indicators";
    case Band::inconclusive: return "inconclusive";
    case Band::consistent_with_genuine: return "consistent_with_genuine";
    }
    return "inconclusive";
}

std::string_view provenance_tag(const Provenance& provenance) {
    static constexpr std::string_view tags[] = {"none", "valid", "invalid", "unreadable"};
    return tags[provenance.state.index()];
}

}  // namespace tesmar

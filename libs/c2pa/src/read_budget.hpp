#pragma once
// What one whole read of a manifest store may cost. Each decode has its own bounds, but a store
// holds many claims and assertions, and some are decoded more than once, so without a shared
// bound a hostile file of a few tens of megabytes costs gigabytes and minutes. The reader opens
// a ReadBudget for each read; the decoders and the BMFF exclusion walk draw units from it: one
// per decoded CBOR item or JSON value, one per BMFF box compared with an exclusion and one per
// byte range that exclusion yields.

#include <cstdint>

namespace c2pa {

// A decoded item costs about a hundred bytes, so the whole read stays near 200 MB at worst.
// Real stores are far below: a claim holds tens of items, an assertion hundreds to a few
// thousand, a BMFF hash a few exclusions over at most some thousands of fragment boxes.
inline constexpr std::uint64_t read_budget_units = 2'000'000;

class ReadBudget {
public:
    // Budgets nest: a draw is charged to this one and to every enclosing one of the thread.
    explicit ReadBudget(std::uint64_t units = read_budget_units);
    ~ReadBudget();
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    // Takes `units` from the budgets open on this thread; false when one of them cannot pay,
    // which leaves that one spent. With no budget open (a decode on its own) nothing is counted.
    static bool take(std::uint64_t units = 1);

private:
    std::uint64_t remaining_;
    ReadBudget* enclosing_;
};

// The text of the error a spent budget leaves.
inline constexpr const char* read_budget_spent = "manifest store too costly to read";

}  // namespace c2pa

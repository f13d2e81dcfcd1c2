// The default window icon, drawn at compile time into read-only data: a dark rounded square with
// a grey sound wave, an orange marker line and a blue magnifying glass.
#include <array>
#include <cstdint>

#include "desktop/context.hpp"

namespace desktop {
namespace {

constexpr int kSize = 32;
using Pixels = std::array<std::uint8_t, kSize * kSize * 4>;

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr void put(Pixels& px, int x, int y, Rgba c) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    const auto i = static_cast<std::size_t>((y * kSize + x) * 4);
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
    px[i + 3] = c.a;
}

constexpr bool inside_rounded_square(int x, int y) {
    constexpr int r = 6;
    const int cx = x < r ? r : (x > kSize - 1 - r ? kSize - 1 - r : x);
    const int cy = y < r ? r : (y > kSize - 1 - r ? kSize - 1 - r : y);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

constexpr Pixels draw() {
    Pixels px{};
    constexpr Rgba panel{28, 29, 36, 255}, wave{150, 154, 166, 255}, marker{240, 140, 40, 255}, glass{70, 140, 240, 255};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (inside_rounded_square(x, y)) put(px, x, y, panel);
        }
    }
    // Sound wave: bars of these half-heights around the middle line.
    constexpr int heights[] = {2, 4, 7, 5, 9, 6, 3, 8, 10, 6, 4, 7, 5, 3, 2};
    for (int i = 0; i < 15; ++i) {
        const int x = 4 + i * 2 - (i > 7 ? 1 : 0);
        for (int y = 16 - heights[i]; y <= 15 + heights[i]; ++y) put(px, x, y, wave);
    }
    for (int y = 4; y < 28; ++y) put(px, 15, y, marker);
    // Magnifying glass: a ring and a handle towards the lower right.
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int dx = x - 20, dy = y - 18, d = dx * dx + dy * dy;
            if (d >= 16 && d <= 30) put(px, x, y, glass);
        }
    }
    for (int t = 0; t < 6; ++t) {
        put(px, 24 + t, 22 + t, glass);
        put(px, 25 + t, 22 + t, glass);
    }
    return px;
}

constexpr Pixels kPixels = draw();

}  // namespace

shell::Icon window_icon() {
    return {kPixels, kSize, kSize};
}

}  // namespace desktop

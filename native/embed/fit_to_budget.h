// The size an image is resized to before the projector sees it: whole 48-pixel cells, at most
// `budget` of them, the aspect ratio kept as well as whole cells allow.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr int32_t cell_pixels = 48;

struct cell_size {
    int32_t w;
    int32_t h;
    bool operator==(const cell_size&) const = default;
};

// Nothing when no cell fits, or when the picture has no pixels or more than 32-bit arithmetic holds.
std::optional<cell_size> fit_to_budget(int32_t nx, int32_t ny, int32_t budget);

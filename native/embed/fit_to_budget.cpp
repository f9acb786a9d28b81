#include "fit_to_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::optional<cell_size> fit_to_budget(int32_t nx, int32_t ny, int32_t budget) {
    if (nx < 1 || ny < 1 || budget < 1) return std::nullopt;
    if (nx > std::numeric_limits<int32_t>::max() / ny) return std::nullopt;
    if (budget > std::numeric_limits<int32_t>::max() / (cell_pixels * cell_pixels)) return std::nullopt;

    const int32_t area = cell_pixels * cell_pixels * budget;
    const double x = std::sqrt(static_cast<double>(area) / static_cast<double>(nx * ny));
    const auto hu = static_cast<int64_t>(std::floor(x * static_cast<double>(ny) / cell_pixels));
    const auto wu = static_cast<int64_t>(std::floor(x * static_cast<double>(nx) / cell_pixels));
    if (hu == 0 && wu == 0) return std::nullopt;

    // A strip too thin for one cell across becomes a single row (or column) of cells. The product
    // is taken in 64 bits: 48 times a long side's ratio can pass the 32-bit range.
    const int64_t longest = int64_t{cell_pixels} * budget;
    if (hu == 0) {
        return cell_size{static_cast<int32_t>(std::min(longest, int64_t{cell_pixels} * (nx / ny))),
                         cell_pixels};
    }
    if (wu == 0) {
        return cell_size{cell_pixels,
                         static_cast<int32_t>(std::min(longest, int64_t{cell_pixels} * (ny / nx)))};
    }
    return cell_size{static_cast<int32_t>(cell_pixels * wu), static_cast<int32_t>(cell_pixels * hu)};
}

#include "fit_to_budget.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct fit_case {
    int32_t nx, ny, budget;
    std::optional<cell_size> expected;
};

TEST(FitToBudget, Table) {
    const fit_case cases[] = {
        {1000, 800, 280, cell_size{864, 672}},      // both axes shrink, 252 cells
        {4032, 3024, 1120, cell_size{1824, 1344}},  // 1064 cells
        {960, 672, 280, cell_size{960, 672}},       // already exactly 280 cells
        {841, 48, 70, cell_size{1680, 48}},         // only the width changes (enlarged)
        {288, 432, 70, cell_size{288, 480}},        // only the height changes
        {1, 1, 70, cell_size{384, 384}},            // tiny pictures are enlarged
        {48, 48, 70, cell_size{384, 384}},
        {4000, 10, 70, cell_size{3360, 48}},  // one row of cells
        {2, 1000, 70, cell_size{48, 3360}},   // one column of cells
        {1000, 1, 70, cell_size{3360, 48}},   // one pixel high
        {1, 1000, 70, cell_size{48, 3360}},   // one pixel wide
        {100, 1, 70, cell_size{3360, 48}},
        {1, 30, 70, cell_size{48, 2160}},         // thin but one cell wide: a column of 45
        {100000000, 1, 70, cell_size{3360, 48}},  // 48 x ratio would pass 32 bits
        {0, 10, 70, std::nullopt},                // no pixels
        {10, 0, 70, std::nullopt},
        {65536, 65536, 70, std::nullopt},  // pixel count beyond 32 bits
    };
    for (const fit_case& c : cases) {
        EXPECT_EQ(fit_to_budget(c.nx, c.ny, c.budget), c.expected)
            << c.nx << "x" << c.ny << " budget " << c.budget;
    }
}

TEST(FitToBudget, NeverExceedsTheBudget) {
    for (int32_t budget : {70, 140, 280, 560, 1120})
        for (int32_t nx = 1; nx < 5000; nx += 97)
            for (int32_t ny = 1; ny < 5000; ny += 89) {
                auto size = fit_to_budget(nx, ny, budget);
                ASSERT_TRUE(size.has_value());
                ASSERT_EQ(size->w % 48, 0);
                ASSERT_EQ(size->h % 48, 0);
                ASSERT_LE((size->w / 48) * (size->h / 48), budget) << nx << "x" << ny;
            }
}

}  // namespace

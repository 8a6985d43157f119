// Test support: the sums whose graphs the tests know by heart.
#pragma once

#include "records/histories.h"

namespace kirvo_test {

// totals 3,600 in every column; uses[0] 3,600, uses[1] 1,800, uses[2] 1,
// uses[3] 2,400, uses[37] 7,200: bar heights 38, 19, 0, 26 and 38.
inline kirvo::histories busy_sum() {
    kirvo::histories h;
    for (int k = 0; k < kirvo::day_columns; ++k) h.totals[k] = 3600;
    h.uses[0] = 3600;
    h.uses[1] = 1800;
    h.uses[2] = 1;
    h.uses[3] = 2400;
    h.uses[37] = 7200;
    return h;
}

}  // namespace kirvo_test

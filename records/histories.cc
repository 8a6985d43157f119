/*
 * Converts a histories record between its struct and its file image, and sums records column by
 * column. Encoder and decoder go field by field through the same offset constants, so a change of
 * layout must reach both. The two sums accumulate in place: a total over many records starts from
 * a zeroed struct and takes one call per record.
 */
#include "records/histories.h"

#include "records/coding.h"

namespace kirvo {

void encode_histories(const histories& h, std::uint8_t* out) {
    put_le32(out + histories_firsts_offset, h.firsts);
    put_le32(out + histories_lasts_offset, h.lasts);
    for (int k = 0; k < day_columns; ++k) {
        // The last pass, k = 71, writes at 292 and 580, the final four bytes of each run.
        put_le32(out + histories_uses_offset + 4 * k, h.uses[k]);
        put_le32(out + histories_totals_offset + 4 * k, h.totals[k]);
    }
}

histories decode_histories(const std::uint8_t* in) {
    histories h;
    h.firsts = get_le32(in + histories_firsts_offset);
    h.lasts = get_le32(in + histories_lasts_offset);
    for (int k = 0; k < day_columns; ++k) {
        h.uses[k] = get_le32(in + histories_uses_offset + 4 * k);
        h.totals[k] = get_le32(in + histories_totals_offset + 4 * k);
    }
    return h;
}

void add_columns(histories& to, const histories& from) {
    for (int k = 0; k < day_columns; ++k) {
        to.uses[k] = add_wrapping(to.uses[k], from.uses[k]);
        to.totals[k] = add_wrapping(to.totals[k], from.totals[k]);
    }
}

void add_encoded_columns(histories& to, const std::uint8_t* in) {
    // Two runs of 72 numbers each, one loop apiece, so that they are added
    // many at a time.
    for (int k = 0; k < day_columns; ++k) {
        to.uses[k] = add_wrapping(to.uses[k], get_le32(in + histories_uses_offset + 4 * k));
    }
    for (int k = 0; k < day_columns; ++k) {
        to.totals[k] = add_wrapping(to.totals[k], get_le32(in + histories_totals_offset + 4 * k));
    }
}

}  // namespace kirvo

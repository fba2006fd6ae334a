/*
 * Finds each of the twenty tables in a weight blob by its float offset, and builds the built-in
 * set.
 */
#include "voice/halvorn_dtln_tables.h"

namespace halvorn {

dtln_tables dtln_tables_in(const float* blob) {
  const float* t[dtln_table_count];
  for (int i = 0; i < dtln_table_count; ++i) t[i] = blob + dtln_table_offset(i);
  return dtln_tables{t[0],  t[1],  t[2],  t[3],  t[4],  t[5],  t[6],  t[7],  t[8],  t[9],
                     t[10], t[11], t[12], t[13], t[14], t[15], t[16], t[17], t[18], t[19]};
}

const dtln_tables& builtin_dtln_tables() {
  // Built on first use and kept for the rest of the process.
  static const dtln_tables tables = dtln_tables_in(halvorn_anc_weights);
  return tables;
}

}  // namespace halvorn

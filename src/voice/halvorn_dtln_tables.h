#pragma once

// The twenty weight tables of the noise canceller's network. The built-in
// set is one float32 little-endian blob (data/halvorn_anc_weights.bin,
// linked with .incbin, 64-byte aligned, hidden from the shared library's
// exports): the tables of dtln_table_shapes concatenated in that order,
// each input-major, [rows][columns] with row k = input k. In the LSTM
// tables of 512 columns the gates follow in the order input, forget, cell
// candidate, output, 128 columns each.

namespace halvorn {

struct dtln_table_shape {
  const char* name;
  int rows;
  int columns;
};

inline constexpr int dtln_table_count = 20;

inline constexpr dtln_table_shape dtln_table_shapes[dtln_table_count] = {
    {"lstm_weights_48k", 257, 512},
    {"lstm_recurrent_weights_48k", 128, 512},
    {"lstm_bias_48k", 1, 512},
    {"lstm_1_weights_48k", 128, 512},
    {"lstm_1_recurrent_weights_48k", 128, 512},
    {"lstm_1_bias_48k", 1, 512},
    {"dense_weights_48k", 128, 257},
    {"dense_bias_48k", 1, 257},
    {"conv1d_weights_48k", 512, 256},
    {"instant_layer_normalization_gamma_weights_48k", 1, 256},
    {"instant_layer_normalization_beta_weights_48k", 1, 256},
    {"lstm_2_weights_48k", 256, 512},
    {"lstm_2_recurrent_weights_48k", 128, 512},
    {"lstm_2_bias_48k", 1, 512},
    {"lstm_3_weights_48k", 128, 512},
    {"lstm_3_recurrent_weights_48k", 128, 512},
    {"lstm_3_bias_48k", 1, 512},
    {"dense_1_weights_48k", 128, 256},
    {"dense_1_bias_48k", 1, 256},
    {"conv1d_1_weights_48k", 256, 480},
};

// Offset in floats of table i within the blob; i = dtln_table_count gives
// the blob's length.
constexpr long dtln_table_offset(int i) {
  long offset = 0;
  for (int t = 0; t < i; ++t) {
    offset += static_cast<long>(dtln_table_shapes[t].rows) * dtln_table_shapes[t].columns;
  }
  return offset;
}

inline constexpr long dtln_weight_floats = dtln_table_offset(dtln_table_count);

// Where each table starts. The tables are not owned and must outlive every
// model built on them.
struct dtln_tables {
  const float* lstm_weights_48k;
  const float* lstm_recurrent_weights_48k;
  const float* lstm_bias_48k;
  const float* lstm_1_weights_48k;
  const float* lstm_1_recurrent_weights_48k;
  const float* lstm_1_bias_48k;
  const float* dense_weights_48k;
  const float* dense_bias_48k;
  const float* conv1d_weights_48k;
  const float* instant_layer_normalization_gamma_weights_48k;
  const float* instant_layer_normalization_beta_weights_48k;
  const float* lstm_2_weights_48k;
  const float* lstm_2_recurrent_weights_48k;
  const float* lstm_2_bias_48k;
  const float* lstm_3_weights_48k;
  const float* lstm_3_recurrent_weights_48k;
  const float* lstm_3_bias_48k;
  const float* dense_1_weights_48k;
  const float* dense_1_bias_48k;
  const float* conv1d_1_weights_48k;
};

// The tables of a blob of dtln_weight_floats laid out as above.
dtln_tables dtln_tables_in(const float* blob);

// The built-in tables.
const dtln_tables& builtin_dtln_tables();

extern "C" {
// The built-in blob (data/halvorn_anc_weights.S).
alignas(64) __attribute__((visibility("hidden"))) extern const float
    halvorn_anc_weights[dtln_weight_floats];
}

}  // namespace halvorn

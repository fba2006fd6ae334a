#pragma once

// The host's sample type of an audio call, chosen by the function's suffix.
enum halvorn_data_type : int {
  HALVORN_DATA_SHORT = 0,   // int16_t, full scale 32768
  HALVORN_DATA_FLOAT = 1,   // float, full scale 1.0
  HALVORN_DATA_DOUBLE = 2,  // double, full scale 1.0
};

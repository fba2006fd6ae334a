#pragma once

// The built-in spatial tables. They are generated at build time and linked
// into the library as assembler blobs (data/halvorn_builtin_tables.S), each
// 64-byte aligned and hidden from the shared library's exports.

namespace halvorn {

// HRTF set: 672 directions of 8192 float taps at 48 kHz per ear.
// Direction d = layer * 168 + elevation_index * 24 + azimuth_index, with
// azimuth 15 * azimuth_index degrees clockwise (index 6 = right), elevation
// 30 * elevation_index - 90 degrees and distance 100 * layer units.
inline constexpr int hrtf_azimuths = 24;
inline constexpr int hrtf_elevations = 7;
inline constexpr int hrtf_layers = 4;
inline constexpr int hrtf_directions = hrtf_layers * hrtf_elevations * hrtf_azimuths;
inline constexpr int hrtf_taps = 8192;
inline constexpr long hrtf_table_floats = static_cast<long>(hrtf_directions) * hrtf_taps;

// Loudspeaker cross-talk filters: one row of 2048 float taps per half-span
// angle in degrees, 0 ... 89.
inline constexpr int speaker_filter_angles = 90;
inline constexpr int speaker_filter_taps = 2048;
inline constexpr long speaker_table_floats = static_cast<long>(speaker_filter_angles) * speaker_filter_taps;

// Alignment of every table in bytes.
inline constexpr int builtin_table_alignment = 64;

extern "C" {
// Left and right ear, direction after direction.
alignas(builtin_table_alignment) __attribute__((visibility("hidden"))) extern const float j_l_irs[hrtf_table_floats];
alignas(builtin_table_alignment) __attribute__((visibility("hidden"))) extern const float j_r_irs[hrtf_table_floats];
// ltol: left input for the left speaker, ltor: left input for the right
// speaker, rtol and rtor likewise for the right input.
alignas(builtin_table_alignment) __attribute__((visibility("hidden"))) extern const float ltol_speaker_irs[speaker_table_floats];
alignas(builtin_table_alignment) __attribute__((visibility("hidden"))) extern const float ltor_speaker_irs[speaker_table_floats];
alignas(builtin_table_alignment) __attribute__((visibility("hidden"))) extern const float rtol_speaker_irs[speaker_table_floats];
alignas(builtin_table_alignment) __attribute__((visibility("hidden"))) extern const float rtor_speaker_irs[speaker_table_floats];
}

}  // namespace halvorn

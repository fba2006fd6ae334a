// Generates the built-in spatial tables from a measured HRIR set:
//   halvorn_make_spatial_tables [--unequalised] SOFA_FILE OUTPUT_DIR
// writes j_l_irs.bin, j_r_irs.bin and the four *_speaker_irs.bin files
// (raw little-endian float32) into OUTPUT_DIR. The output depends only on the
// SOFA file: two runs give identical bytes. --unequalised writes only the
// HRTF tables, without the diffuse-field equalisation, for comparison.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diffuse_field.h"
#include "direct_grid.h"
#include "measured_set.h"
#include "room.h"
#include "spatial/halvorn_builtin_tables.h"
#include "speaker_filters.h"

namespace halvorn::tables {
namespace {

// Layers 2 and 3: gain of the direct part, and the energies of the early
// reflections and of the tail relative to the mean energy of a direct
// response. Layers 0 and 1 are direct only.
struct layer_mix {
  double direct_gain, reflections, tail;
};
constexpr layer_mix far_layers[2] = {{0.8, 0.1, 0.18}, {0.65, 0.15, 0.35}};
constexpr std::uint64_t tail_seed = 0x68616c766f726e31ULL;

double energy(const std::vector<double>& x) {
  double e = 0.0;
  for (double v : x) e += v * v;
  return e;
}

void write_table(const std::filesystem::path& dir, const std::string& name, const std::vector<float>& data) {
  const auto path = dir / (name + ".bin");
  const auto tmp = dir / (name + ".bin.part");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

// The direct responses of a grid, each ear convolved with the equaliser
// (unchanged when there is none).
std::vector<binaural_response> equalised(const std::vector<hrir_pair>& pairs, const std::vector<double>& eq) {
  std::vector<binaural_response> out;
  out.reserve(pairs.size());
  const int length = working_length + static_cast<int>(eq.size());
  for (const hrir_pair& p : pairs) {
    if (eq.empty())
      out.push_back({p.left, p.right});
    else
      out.push_back({convolve(p.left, eq, length), convolve(p.right, eq, length)});
  }
  return out;
}

void make_hrtf_tables(const measured_set& set, const std::filesystem::path& dir, bool equalise) {
  const direct_grid grid = build_direct_grid(set);
  // One filter for every layer, from the anechoic layer at the measured
  // distance: the near layer keeps its own colour against it, and the
  // reflections, made of the same pairs, are equalised with them. The tail
  // is noise without any head in it and stays as it is; its level, like the
  // reflections', follows the equalised direct sound.
  const std::vector<double> eq = equalise ? diffuse_field_equaliser(grid.far) : std::vector<double>{};
  const std::vector<binaural_response> far = equalised(grid.far, eq), near = equalised(grid.near, eq);

  double mean_direct = 0.0;
  for (const auto& p : far) mean_direct += 0.5 * (energy(p.left) + energy(p.right));
  mean_direct /= static_cast<double>(far.size());
  binaural_response reflections = early_reflections(grid, hrtf_taps);
  if (!eq.empty()) {
    reflections.left = convolve(reflections.left, eq, hrtf_taps);
    reflections.right = convolve(reflections.right, eq, hrtf_taps);
  }
  const binaural_response tail = diffuse_tail(tail_seed, hrtf_taps);
  const double reflection_energy = 0.5 * (energy(reflections.left) + energy(reflections.right));
  const double tail_energy = 0.5 * (energy(tail.left) + energy(tail.right));

  std::vector<float> left(static_cast<std::size_t>(hrtf_table_floats)), right(left.size());
  for (int layer = 0; layer < hrtf_layers; ++layer) {
    for (int slot = 0; slot < grid_slots; ++slot) {
      const std::size_t row = (static_cast<std::size_t>(layer) * grid_slots + slot) * hrtf_taps;
      std::vector<double> l(hrtf_taps), r(hrtf_taps);
      const binaural_response& direct = layer == 0 ? near[slot] : far[slot];
      const double gain = layer < 2 ? 1.0 : far_layers[layer - 2].direct_gain;
      for (std::size_t i = 0; i < direct.left.size(); ++i) {
        l[i] = gain * direct.left[i];
        r[i] = gain * direct.right[i];
      }
      if (layer >= 2) {
        const layer_mix& mix = far_layers[layer - 2];
        const double er = std::sqrt(mix.reflections * mean_direct / reflection_energy);
        const double tl = std::sqrt(mix.tail * mean_direct / tail_energy);
        for (int i = 0; i < hrtf_taps; ++i) {
          l[i] += er * reflections.left[i] + tl * tail.left[i];
          r[i] += er * reflections.right[i] + tl * tail.right[i];
        }
      }
      for (int i = 0; i < hrtf_taps; ++i) {
        left[row + i] = static_cast<float>(l[i]);
        right[row + i] = static_cast<float>(r[i]);
      }
    }
  }
  write_table(dir, "j_l_irs", left);
  write_table(dir, "j_r_irs", right);
}

void make_speaker_tables(const std::filesystem::path& dir) {
  const speaker_filter_rows rows = build_speaker_filters();
  std::vector<float> direct(rows.direct.begin(), rows.direct.end());
  std::vector<float> cross(rows.cross.begin(), rows.cross.end());
  write_table(dir, "ltol_speaker_irs", direct);
  write_table(dir, "rtor_speaker_irs", direct);
  write_table(dir, "ltor_speaker_irs", cross);
  write_table(dir, "rtol_speaker_irs", cross);
}

}  // namespace
}  // namespace halvorn::tables

int main(int argc, char** argv) {
  using namespace halvorn::tables;
  const bool unequalised = argc == 4 && std::string(argv[1]) == "--unequalised";
  if (argc != 3 && !unequalised) {
    std::fprintf(stderr, "usage: %s [--unequalised] SOFA_FILE OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const char* sofa = argv[argc - 2];
  try {
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path dir = argv[argc - 1];
    std::filesystem::create_directories(dir);
    const measured_set set(sofa);
    make_hrtf_tables(set, dir, !unequalised);
    if (!unequalised) make_speaker_tables(dir);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& a = set.attributes();
    std::printf("spatial tables%s: %d measurements at %.0f Hz (%s, %s) -> %s in %.2f s\n",
                unequalised ? " (HRTF, unequalised)" : "", a.measurements, a.sampling_rate,
                a.database.c_str(), a.listener.c_str(), dir.string().c_str(), seconds);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}

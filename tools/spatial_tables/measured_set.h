#pragma once

// The measured HRIR set (a SOFA file read with libmysofa), indexed by
// elevation row and azimuth, resampled to 48 kHz on demand with onset-aligned
// interpolation between measured azimuths.

#include <string>
#include <vector>

namespace halvorn::tables {

inline constexpr double output_rate = 48000.0;
// Length of the direct part that the generator works on, in 48 kHz samples.
inline constexpr int working_length = 1024;

struct hrir_pair {
  std::vector<double> left = std::vector<double>(working_length);
  std::vector<double> right = std::vector<double>(working_length);
};

struct source_attributes {
  std::string database, listener;
  double sampling_rate = 0.0;
  int measurements = 0;
  int taps = 0;
};

class measured_set {
 public:
  // Throws std::runtime_error when the file cannot be read or is not a
  // two-ear FIR set on a spherical grid.
  explicit measured_set(const std::string& sofa_path);

  const source_attributes& attributes() const { return attributes_; }
  bool has_row(int elevation_deg) const;

  // The pair of clockwise azimuth azimuth_deg on the measured elevation row,
  // interpolated between the row's two nearest azimuths with their onsets
  // aligned. The nearer ear's onset is placed at onset_position (48 kHz
  // samples); the other ear keeps its interaural delay.
  hrir_pair pair(double azimuth_deg, int elevation_deg, double onset_position) const;

 private:
  struct ear_data {
    std::vector<float> taps;  // at the set's own rate
    double onset = 0.0;       // onset in 48 kHz samples of the unshifted resampled response
  };
  struct measurement {
    double azimuth = 0.0;  // clockwise, [0, 360)
    ear_data ear[2];       // 0 = left, 1 = right
  };
  struct row {
    int elevation = 0;
    std::vector<measurement> measurements;  // by azimuth
  };

  const row& find_row(int elevation_deg) const;
  void add_resampled(const std::vector<float>& taps, double shift, double weight, std::vector<double>& out) const;
  double onset_of(const std::vector<float>& taps) const;

  source_attributes attributes_;
  double ratio_ = 1.0;  // input samples per output sample
  std::vector<double> kernel_;
  std::vector<row> rows_;
};

}  // namespace halvorn::tables

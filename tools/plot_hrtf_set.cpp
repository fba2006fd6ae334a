// Plots the built-in spatial tables so that a person can look at them:
//   plot_hrtf_set [OUTPUT.png [UNEQUALISED_DIR]]
// writes OUTPUT.png (default hrtf_set.png) with gnuplot, and beside it the
// data files and the gnuplot script it used (OUTPUT.png.d/), so that the plot
// can be redrawn or changed without running this again.
//
// Panels: the interaural level and time differences over azimuth for every
// elevation (far layer 1, and the near layer 0 on the horizontal plane); the
// right-ear response at 45 degrees to the right for each distance layer; the
// energy decay of each layer; the loudspeaker filters of three half-span
// angles; the channel separation they give on the rigid-sphere head; the
// diffuse-field response (the power average over the sphere, both ears,
// third-octave smoothed) of layers 0 and 1 before and after the
// equalisation. "Before" is the generator's --unequalised output, which the
// build writes to data/unequalised/ (or UNEQUALISED_DIR).

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/halvorn_transform.h"
#include "spatial/halvorn_builtin_tables.h"
#include "spatial/halvorn_sphere_head.h"

namespace {

using namespace halvorn;

const float* left_ear(int d) { return j_l_irs + static_cast<long>(d) * hrtf_taps; }
const float* right_ear(int d) { return j_r_irs + static_cast<long>(d) * hrtf_taps; }
int direction(int layer, int e, int a) { return (layer * hrtf_elevations + e) * hrtf_azimuths + a; }

double energy(const float* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

// Lag (samples) of the interaural cross-correlation maximum within +-1 ms;
// positive when the left ear hears the sound later.
int interaural_lag(const float* l, const float* r, int n) {
  int best_lag = 0;
  double best = -1e300;
  for (int lag = -48; lag <= 48; ++lag) {
    double s = 0.0;
    for (int i = std::max(0, lag); i < n && i - lag < n; ++i) s += static_cast<double>(l[i]) * r[i - lag];
    if (s > best) {
      best = s;
      best_lag = lag;
    }
  }
  return best_lag;
}

std::complex<double> spectrum_at(const float* x, int n, double f) {
  std::complex<double> sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * f * i / 48000.0);
  return sum;
}

void write_cues(const std::filesystem::path& file) {
  std::ofstream out(file);
  out << "# azimuth_deg, then per column group: ILD dB (right over left), ITD samples; "
         "elevations -90..90 of layer 1, then elevation 0 of layer 0\n";
  for (int a = 0; a <= hrtf_azimuths; ++a) {
    const int ai = a % hrtf_azimuths;
    out << 15 * a;
    for (int col = 0; col <= hrtf_elevations; ++col) {
      const int d = col < hrtf_elevations ? direction(1, col, ai) : direction(0, 3, ai);
      const double ild = 10.0 * std::log10(energy(right_ear(d), 512) / energy(left_ear(d), 512));
      out << ' ' << ild << ' ' << interaural_lag(left_ear(d), right_ear(d), 512);
    }
    out << '\n';
  }
}

void write_layer_responses(const std::filesystem::path& file, const std::filesystem::path& decay_file) {
  std::ofstream out(file), decay(decay_file);
  for (int i = 0; i < 400; ++i) {
    out << i;
    for (int layer = 0; layer < hrtf_layers; ++layer) out << ' ' << right_ear(direction(layer, 3, 3))[i];
    out << '\n';
  }
  // Energy decay curves (backward-integrated energy, dB) of both ears together.
  std::vector<std::vector<double>> curves(hrtf_layers, std::vector<double>(hrtf_taps));
  for (int layer = 0; layer < hrtf_layers; ++layer) {
    const int d = direction(layer, 3, 3);
    double acc = 0.0;
    for (int i = hrtf_taps - 1; i >= 0; --i) {
      acc += static_cast<double>(left_ear(d)[i]) * left_ear(d)[i] + static_cast<double>(right_ear(d)[i]) * right_ear(d)[i];
      curves[layer][i] = acc;
    }
  }
  for (int i = 0; i < hrtf_taps; i += 8) {
    decay << i / 48.0;
    for (int layer = 0; layer < hrtf_layers; ++layer)
      decay << ' ' << 10.0 * std::log10(std::max(curves[layer][i] / curves[1][0], 1e-12));
    decay << '\n';
  }
}

void write_speaker_filters(const std::filesystem::path& taps_file, const std::filesystem::path& separation_file) {
  const int angles[3] = {5, 15, 45};
  std::ofstream out(taps_file), sep(separation_file);
  for (int i = 900; i < 1100; ++i) {
    out << i;
    for (int a : angles)
      out << ' ' << ltol_speaker_irs[a * speaker_filter_taps + i] << ' ' << ltor_speaker_irs[a * speaker_filter_taps + i];
    out << '\n';
  }
  for (double f = 50.0; f < 20000.0; f *= std::pow(2.0, 1.0 / 24.0)) {
    sep << f;
    for (int a : angles) {
      const auto h = sphere_speaker_to_ear(f, a);
      const auto d = spectrum_at(ltol_speaker_irs + a * speaker_filter_taps, speaker_filter_taps, f);
      const auto x = spectrum_at(ltor_speaker_irs + a * speaker_filter_taps, speaker_filter_taps, f);
      const auto wanted = h.ipsilateral * d + h.contralateral * x;
      const auto leaked = h.contralateral * d + h.ipsilateral * x;
      sep << ' ' << 20.0 * std::log10(std::abs(wanted)) << ' ' << 20.0 * std::log10(std::abs(leaked));
    }
    sep << '\n';
  }
}

// Power spectrum (bins 0 ... 4096 of 8192) of one 8192-tap response.
std::vector<double> power_spectrum(const float* x) {
  static halvorn_FFT fft(8192, true);
  std::vector<Ipp32fc> s(8192);
  fft.RFFT(x, hrtf_taps, s.data(), 8192);
  std::vector<double> p(4097);
  for (int k = 0; k <= 4096; ++k) p[k] = double(s[k].re) * s[k].re + double(s[k].im) * s[k].im;
  return p;
}

// Diffuse-field power of a layer: both ears, each direction weighted by the
// share of the sphere its elevation row stands for.
std::vector<double> diffuse_field(const float* left_table, const float* right_table, int layer) {
  std::vector<double> sum(4097, 0.0);
  for (int e = 0; e < hrtf_elevations; ++e) {
    const double el = (30.0 * e - 90.0) * M_PI / 180.0, half = 15.0 * M_PI / 180.0;
    const double w = 0.5 * (std::sin(std::min(el + half, M_PI / 2)) - std::sin(std::max(el - half, -M_PI / 2))) / hrtf_azimuths;
    for (int a = 0; a < hrtf_azimuths; ++a) {
      const long d = direction(layer, e, a);
      for (const float* table : {left_table, right_table}) {
        const auto p = power_spectrum(table + d * hrtf_taps);
        for (int k = 0; k <= 4096; ++k) sum[k] += 0.5 * w * p[k];
      }
    }
  }
  return sum;
}

double third_octave_db(const std::vector<double>& power, double f) {
  const double bin = 48000.0 / 8192, half_band = std::pow(2.0, 1.0 / 6.0);
  const int lo = std::max(1, static_cast<int>(std::floor(f / half_band / bin)));
  const int hi = std::min(4096, std::max(lo, static_cast<int>(std::ceil(f * half_band / bin))));
  double sum = 0.0;
  for (int k = lo; k <= hi; ++k) sum += power[k];
  return 10.0 * std::log10(std::max(sum / (hi - lo + 1), 1e-30));
}

std::vector<float> read_table(const std::filesystem::path& file) {
  std::vector<float> data(static_cast<std::size_t>(hrtf_table_floats));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
  if (!in) data.clear();
  return data;
}

// Columns: Hz, then dB re 1 kHz of layer 1 after, layer 1 before, layer 0
// after, layer 0 before ("before" columns are NaN without the unequalised set).
bool write_diffuse_field(const std::filesystem::path& file, const std::filesystem::path& unequalised_dir) {
  const std::vector<float> before_l = read_table(unequalised_dir / "j_l_irs.bin");
  const std::vector<float> before_r = read_table(unequalised_dir / "j_r_irs.bin");
  const bool have_before = !before_l.empty() && !before_r.empty();
  std::vector<std::vector<double>> curves;
  for (int layer : {1, 0}) {
    curves.push_back(diffuse_field(j_l_irs, j_r_irs, layer));
    curves.push_back(have_before ? diffuse_field(before_l.data(), before_r.data(), layer) : std::vector<double>{});
  }
  std::ofstream out(file);
  out << "# Hz, diffuse-field dB re 1 kHz: layer 1 equalised, layer 1 unequalised, layer 0 equalised, layer 0 unequalised\n";
  for (double f = 50.0; f < 20000.0; f *= std::pow(2.0, 1.0 / 24.0)) {
    out << f;
    for (const auto& c : curves)
      out << ' ' << (c.empty() ? NAN : third_octave_db(c, f) - third_octave_db(c, 1000.0));
    out << '\n';
  }
  return have_before;
}

const char* script_text = R"gp(set terminal pngcairo size 1600,2000 font ",10"
set output OUT
set multiplot layout 4,2 title "Built-in spatial tables"
set grid
set key outside right top
set xrange [0:360]
set xtics 0,45,360
set xlabel "azimuth (degrees, clockwise, 90 = right)"
set title "Interaural level difference, right over left, first 512 taps"
set ylabel "dB"
plot for [e=0:6] DIR."/cues.dat" using 1:(column(2+2*e)) with linespoints title sprintf("el %d", 30*e-90), \
     DIR."/cues.dat" using 1:16 with lines dashtype 2 lw 2 title "el 0, layer 0"
set title "Interaural time difference (cross-correlation lag)"
set ylabel "samples at 48 kHz (left later > 0)"
plot for [e=0:6] DIR."/cues.dat" using 1:(column(3+2*e)) with linespoints title sprintf("el %d", 30*e-90), \
     DIR."/cues.dat" using 1:17 with lines dashtype 2 lw 2 title "el 0, layer 0"
set autoscale x
set xtics autofreq
set title "Right ear, azimuth 45, elevation 0, by distance layer (offset)"
set xlabel "tap"
set ylabel ""
plot for [l=0:3] DIR."/layers.dat" using 1:(column(2+l) - 0.8*l) with lines title sprintf("layer %d", l)
set title "Energy decay of azimuth 45, elevation 0 (both ears, re layer 1)"
set xlabel "ms"
set ylabel "dB"
set yrange [-80:5]
plot for [l=0:3] DIR."/decay.dat" using 1:(column(2+l)) with lines lw 2 title sprintf("layer %d", l)
set autoscale y
set title "Loudspeaker filters around the modelling delay"
set xlabel "tap"
set ylabel ""
plot DIR."/speaker_taps.dat" using 1:2 with lines title "direct 5", "" using 1:3 with lines title "cross 5", \
     "" using 1:4 with lines title "direct 15", "" using 1:5 with lines title "cross 15", \
     "" using 1:6 with lines title "direct 45", "" using 1:7 with lines title "cross 45"
set title "Ear responses of the filtered pair on the sphere head"
set logscale x
set xrange [50:20000]
set xlabel "Hz"
set ylabel "dB"
set yrange [-60:15]
plot DIR."/separation.dat" using 1:2 with lines lw 2 title "wanted 5", "" using 1:3 with lines title "leaked 5", \
     "" using 1:4 with lines lw 2 title "wanted 15", "" using 1:5 with lines title "leaked 15", \
     "" using 1:6 with lines lw 2 title "wanted 45", "" using 1:7 with lines title "leaked 45"
set title "Diffuse-field response (both ears, power average over the sphere, 1/3 octave), re 1 kHz"
set yrange [-15:20]
plot DIR."/diffuse_field.dat" using 1:3 with lines lw 2 title "layer 1 unequalised", \
     "" using 1:2 with lines lw 2 title "layer 1 equalised", \
     "" using 1:5 with lines dashtype 2 title "layer 0 unequalised", \
     "" using 1:4 with lines dashtype 2 title "layer 0 equalised"
unset multiplot
)gp";

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path png = argc > 1 ? argv[1] : "hrtf_set.png";
  const std::filesystem::path dir = png.string() + ".d";
  std::filesystem::create_directories(dir);
  write_cues(dir / "cues.dat");
  write_layer_responses(dir / "layers.dat", dir / "decay.dat");
  write_speaker_filters(dir / "speaker_taps.dat", dir / "separation.dat");
#ifdef HALVORN_UNEQUALISED_TABLES_DIR
  const std::filesystem::path unequalised = argc > 2 ? argv[2] : HALVORN_UNEQUALISED_TABLES_DIR;
#else
  const std::filesystem::path unequalised = argc > 2 ? argv[2] : "data/unequalised";
#endif
  if (!write_diffuse_field(dir / "diffuse_field.dat", unequalised))
    std::fprintf(stderr, "no unequalised set in %s: the diffuse-field panel shows the equalised set only\n",
                 unequalised.string().c_str());
  const auto script = dir / "plot.gp";
  std::ofstream(script) << script_text;

  const std::string command = "gnuplot -e \"OUT='" + png.string() + "'; DIR='" + dir.string() + "'\" '" + script.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "gnuplot failed; the data and the script are in %s\n", dir.string().c_str());
    return 1;
  }
  std::printf("wrote %s (data and script in %s)\n", png.string().c_str(), dir.string().c_str());
  return 0;
}

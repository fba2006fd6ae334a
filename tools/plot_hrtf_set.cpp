// Plots the built-in spatial tables so that a person can look at them:
//   plot_hrtf_set [OUTPUT.png]
// writes OUTPUT.png (default hrtf_set.png) with gnuplot, and beside it the
// data files and the gnuplot script it used (OUTPUT.png.d/), so that the plot
// can be redrawn or changed without running this again.
//
// Panels: the interaural level and time differences over azimuth for every
// elevation (far layer 1, and the near layer 0 on the horizontal plane); the
// right-ear response at 45 degrees to the right for each distance layer; the
// energy decay of each layer; the loudspeaker filters of three half-span
// angles; the channel separation they give on the rigid-sphere head.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

const char* script_text = R"gp(set terminal pngcairo size 1600,1500 font ",10"
set output OUT
set multiplot layout 3,2 title "Built-in spatial tables"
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

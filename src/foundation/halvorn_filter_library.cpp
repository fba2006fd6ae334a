/*
 * Implements a direct-form I IIR filter and a second-order designer built on it. halvorn_filter
 * keeps n coefficients in a and b and n + 1 past inputs and outputs, which process shifts once per
 * sample. halvorn_biquad always has n = 3: each edit recomputes three coefficient pairs through
 * design and writes them with set_coefficients. The histories are left alone, so only its
 * constructor calls reset.
 */
#include "foundation/halvorn_filter_library.h"

#include <cmath>
#include <stdexcept>

#include "foundation/halvorn_math_arithmetic.h"

namespace {

// Runs in the first member initializer, so bad arguments throw before any buffer is allocated; the
// later initializers use count unchecked.
int checked_order(int n, const float* a, const float* b) {
  if (n < 1) throw std::invalid_argument("halvorn_filter: needs at least one coefficient");
  if (a == nullptr || b == nullptr) throw std::invalid_argument("halvorn_filter: null coefficients");
  return n;
}

struct biquad_coefficients {
  float a[3];
  float b[3];
};

// A is the amplitude 10^(dbGain/40) and w0 the normalised angle 2 pi freq / sample_rate; for 6 dB,
// 1000 Hz, 48000 Hz and Q 0.707 this gives A ≈ 1.413, w0 ≈ 0.1309 and alpha ≈ 0.0923.
biquad_coefficients design(int type, float dbGain, float freq, float sample_rate, float Q) {
  const float A = static_cast<float>(std::pow(10.0, static_cast<double>(dbGain) / 40.0));
  const float w0 = 6.2831855f * freq / sample_rate;
  const float cs = std::cos(w0);
  const float sn = std::sin(w0);
  const float alpha = sn / (2.0f * Q);
  const float beta = sn * std::sqrt(2.0f * A);
  float b0, b1, b2, a0, a1, a2;
  switch (type) {
    case 0:  // low-pass
      b0 = (1.0f - cs) / 2.0f;
      b1 = 1.0f - cs;
      b2 = (1.0f - cs) / 2.0f;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case 1:  // high-pass
      b0 = (1.0f + cs) / 2.0f;
      b1 = -(1.0f + cs);
      b2 = (1.0f + cs) / 2.0f;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case 2:  // band-pass, 0 dB peak
      b0 = alpha;
      b1 = 0.0f;
      b2 = -alpha;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case 3:  // notch
      b0 = 1.0f;
      b1 = -2.0f * cs;
      b2 = 1.0f;
      a0 = 1.0f + alpha;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha;
      break;
    case 4:  // peaking
      b0 = 1.0f + alpha * A;
      b1 = -2.0f * cs;
      b2 = 1.0f - alpha * A;
      a0 = 1.0f + alpha / A;
      a1 = -2.0f * cs;
      a2 = 1.0f - alpha / A;
      break;
    case 5:  // low shelf
      b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + beta);
      b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
      b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - beta);
      a0 = (A + 1.0f) + (A - 1.0f) * cs + beta;
      a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
      a2 = (A + 1.0f) + (A - 1.0f) * cs - beta;
      break;
    case 6:  // high shelf
      b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + beta);
      b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
      b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - beta);
      a0 = (A + 1.0f) - (A - 1.0f) * cs + beta;
      a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
      a2 = (A + 1.0f) - (A - 1.0f) * cs - beta;
      break;
    default:
      throw std::invalid_argument("halvorn_biquad: filter type must be 0 to 6");
  }
  // Dividing by a0 makes a[0] exactly 1, the value process assumes without reading it.
  return biquad_coefficients{{1.0f, a1 / a0, a2 / a0}, {b0 / a0, b1 / a0, b2 / a0}};
}

// Lets edit_type refuse a bad type before storing it, so the five stored parameters always still
// make a valid design.
void check_type(int type) {
  if (type < 0 || type > 6) throw std::invalid_argument("halvorn_biquad: filter type must be 0 to 6");
}

}  // namespace

halvorn_filter::halvorn_filter()
    : x_history(4), y_history(4), a(3), b(3), n(3) {}

halvorn_filter::halvorn_filter(int count, const float* a_src, const float* b_src)
    : x_history(checked_order(count, a_src, b_src) + 1),
      y_history(count + 1),
      a(count),
      b(count),
      n(count) {
  hvn_copy(a_src, a.data(), n);
  hvn_copy(b_src, b.data(), n);
}

halvorn_filter::~halvorn_filter() = default;

void halvorn_filter::process(const float* in, float* out, int count) {
  float* xh = x_history.data();
  float* yh = y_history.data();
  for (int i = 0; i < count; ++i) {
    const float x = in[i];
    float y = b[0] * x;
    // xh[j] and yh[j] hold the input and output j samples back, so this sums b[j]x[i-j] -
    // a[j]y[i-j] for j from 1 to n - 1.
    for (int j = 1; j < n; ++j) y += b[j] * xh[j] - a[j] * yh[j];
    // Shifting from the oldest end keeps each value from being overwritten before it moves; the
    // new sample goes in only after the sum, which needed the old history.
    for (int j = n; j >= 2; --j) {
      xh[j] = xh[j - 1];
      yh[j] = yh[j - 1];
    }
    xh[1] = x;
    yh[1] = y;
    out[i] = y;
  }
}

void halvorn_filter::set_coefficients(int count, const float* a_src, const float* b_src) {
  // The buffers were sized for n at construction and are never grown; a smaller count leaves the
  // higher coefficients as they were.
  if (count > n) throw std::invalid_argument("halvorn_filter: more coefficients than the filter has");
  hvn_copy(a_src, a.data(), count);
  hvn_copy(b_src, b.data(), count);
}

float* halvorn_filter::get_a_coefficients() { return a.data(); }
float* halvorn_filter::get_b_coefficients() { return b.data(); }
int halvorn_filter::get_number_coefficients() { return n; }

void halvorn_filter::reset() {
  hvn_zero(x_history.data(), n + 1);
  hvn_zero(y_history.data(), n + 1);
}

halvorn_biquad::halvorn_biquad(int filter_type, float gain_dB, float frequency, float rate,
                               float quality)
    : halvorn_filter(),
      type(filter_type),
      dbGain(gain_dB),
      freq(frequency),
      sample_rate(rate),
      Q(quality) {
  // The base constructor left every coefficient 0; this writes the designed three, and reset then
  // clears both histories.
  edit_BiQuad(type, dbGain, freq, sample_rate, Q);
  reset();
}

halvorn_biquad::~halvorn_biquad() = default;

void halvorn_biquad::edit_BiQuad(int filter_type, float gain_dB, float frequency, float rate,
                                 float quality) {
  const biquad_coefficients c = design(filter_type, gain_dB, frequency, rate, quality);
  set_coefficients(3, c.a, c.b);
}

void halvorn_biquad::edit_type(int filter_type) {
  check_type(filter_type);
  type = filter_type;
  edit_BiQuad(type, dbGain, freq, sample_rate, Q);
}

void halvorn_biquad::edit_dbGain(float gain_dB) {
  dbGain = gain_dB;
  edit_BiQuad(type, dbGain, freq, sample_rate, Q);
}

void halvorn_biquad::edit_freq(float frequency) {
  freq = frequency;
  edit_BiQuad(type, dbGain, freq, sample_rate, Q);
}

void halvorn_biquad::edit_Q(float quality) {
  Q = quality;
  edit_BiQuad(type, dbGain, freq, sample_rate, Q);
}

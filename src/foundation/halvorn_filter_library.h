#pragma once

#include <memory>
#include <vector>

#include "foundation/halvorn_math_memory.h"
#include "foundation/halvorn_math_types.h"
#include "foundation/halvorn_transform.h"

// One IIR transfer function B(z)/A(z) of n coefficients each (order n - 1),
// filtered in direct form I. a[0] is taken as 1 by process.
class halvorn_filter {
 public:
  // n = 3, all coefficients 0.
  halvorn_filter();
  // Copies n coefficients from each array. Throws std::invalid_argument for
  // n < 1 or a null array.
  halvorn_filter(int n, const float* a, const float* b);
  virtual ~halvorn_filter();

  halvorn_filter(const halvorn_filter&) = delete;
  halvorn_filter& operator=(const halvorn_filter&) = delete;

  // Filters count samples; in and out may be the same buffer. The histories
  // carry over to the next call.
  virtual void process(const float* in, float* out, int count);
  // Copies count coefficients into each array without changing n. Throws
  // std::invalid_argument when count exceeds n.
  virtual void set_coefficients(int count, const float* a, const float* b);
  virtual float* get_a_coefficients();
  virtual float* get_b_coefficients();
  virtual int get_number_coefficients();
  // Zeroes both histories.
  virtual void reset();

 private:
  // Element j >= 1 holds the input (output) j samples back; element 0 is
  // never read.
  hvn_buffer<float> x_history;
  hvn_buffer<float> y_history;
  hvn_buffer<float> a;
  hvn_buffer<float> b;
  int n;
};

// Second-order designer with seven standard responses:
//   0 low-pass, 1 high-pass, 2 band-pass (0 dB peak), 3 notch, 4 peaking,
//   5 low shelf, 6 high shelf (shelf slope 1; Q does not enter the shelves).
// Coefficients are normalised by a0. Other types throw
// std::invalid_argument, before anything is changed.
class halvorn_biquad : public halvorn_filter {
 public:
  halvorn_biquad(int type, float dbGain, float freq, float sample_rate, float Q);
  ~halvorn_biquad() override;

  // Computes coefficients from its arguments; stores none of them.
  void edit_BiQuad(int type, float dbGain, float freq, float sample_rate, float Q);
  // Each stores its parameter, then redesigns from the stored five.
  void edit_type(int type);
  void edit_dbGain(float dbGain);
  void edit_freq(float freq);
  void edit_Q(float Q);

  int get_type() const { return type; }
  float get_dbGain() const { return dbGain; }
  float get_freq() const { return freq; }
  float get_Q() const { return Q; }

 private:
  int type;
  float dbGain;
  float freq;
  float sample_rate;
  float Q;
};

// Combines any number of transfer functions into one 512-bin frequency
// response and applies it to a block with one forward and one inverse
// 512-point FFT. Each block is filtered on its own as a circular
// convolution of the zero-padded block: no state, no tail. Before any
// filter is added the response is 1 and blocks pass unchanged.
class halvorn_EQ {
 public:
  static constexpr int kSize = 512;

  halvorn_EQ();
  ~halvorn_EQ();

  // Appends halvorn_filter(n, a, b) and recomputes the response. Throws
  // std::invalid_argument unless 1 <= n <= 512.
  void add_filter(int n, const float* a, const float* b);
  // Filters len samples (at most 512; more are not touched); in and out may
  // be the same buffer.
  void process(const float* in, float* out, int len);

  const Ipp32fc* get_response() const { return response.data(); }

 private:
  void recompute_response();
  // Forward transform of exactly len values followed by zeros.
  void transform_zero_padded(const float* values, int len, Ipp32fc* out);

  std::vector<std::unique_ptr<halvorn_filter>> filters;
  hvn_buffer<Ipp32fc> response;
  hvn_buffer<Ipp32fc> scratch;
  hvn_buffer<Ipp32fc> denominator;
  halvorn_FFT real_fft;
  halvorn_FFT complex_fft;
};

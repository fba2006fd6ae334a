/*
 * For every bin but 0, finds the foot of the perpendicular from the origin onto the line through L
 * and R. The foot is kept if it lies between them; otherwise the end point of smaller magnitude is
 * taken. The centre is then subtracted from both inputs in place.
 */
#include "spatial/halvorn_centre_separation.h"

#include <algorithm>
#include <cmath>

namespace {

float magnitude(Ipp32fc z) { return std::sqrt(z.re * z.re + z.im * z.im); }

// Written so that a NaN anywhere fails the test.
bool on_segment(float x, float y, float lo, float hi) {
  return x >= lo && x <= hi && std::isfinite(y);
}

}  // namespace

Ipp32fc centre_of_bin(Ipp32fc l, Ipp32fc r) {
  const float dr = l.re - r.re;
  const float di = l.im - r.im;
  if (dr == 0.0f && di == 0.0f) return l;
  if (dr == 0.0f) return Ipp32fc{std::min(l.re, r.re), 0.0f};  // vertical line
  if (di == 0.0f) return Ipp32fc{0.0f, std::min(l.im, r.im)};  // horizontal line
  const float m = di / dr;
  const float b = l.im - l.re * m;
  const float normal = -1.0f / m;
  // With l = 1 + i and r = 3 - i, m = -1, b = 2 and normal = 1, so x = -2 / -2 = 1 and y = 1: the
  // centre is l itself.
  const float x = -b / (m - normal);
  const float y = normal * x;
  if (on_segment(x, y, std::min(l.re, r.re), std::max(l.re, r.re))) return Ipp32fc{x, y};
  return magnitude(r) > magnitude(l) ? l : r;
}

void separate_left_right_to_center(Ipp32fc* L, Ipp32fc* R, Ipp32fc* C, int n) {
  if (n <= 0) return;
  C[0] = Ipp32fc{(L[0].re + R[0].re) * 0.5f, (L[0].im + R[0].im) * 0.5f};
  for (int k = 1; k < n; ++k) C[k] = centre_of_bin(L[k], R[k]);
  for (int k = 0; k < n; ++k) {
    L[k].re -= C[k].re;
    L[k].im -= C[k].im;
    R[k].re -= C[k].re;
    R[k].im -= C[k].im;
  }
}

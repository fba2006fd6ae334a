#pragma once

#include "foundation/halvorn_math_types.h"

// Scalar complex helpers shared by the vector kit's loops. Written out so
// that every kernel rounds the same way.

inline Ipp32fc hvn_cmul(Ipp32fc a, Ipp32fc b) {
  return Ipp32fc{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// a / b, formed in double so that neither |b|^2 nor the cross products
// overflow or underflow for any finite float operands.
inline Ipp32fc hvn_cdiv(Ipp32fc a, Ipp32fc b) {
  const double br = b.re;
  const double bi = b.im;
  const double den = br * br + bi * bi;
  const double re = (static_cast<double>(a.re) * br + static_cast<double>(a.im) * bi) / den;
  const double im = (static_cast<double>(a.im) * br - static_cast<double>(a.re) * bi) / den;
  return Ipp32fc{static_cast<float>(re), static_cast<float>(im)};
}

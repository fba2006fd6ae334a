#pragma once

#include "foundation/halvorn_math_types.h"

// Splits two spectra into the part common to both and what is left in
// each. Per bin, the centre is the point of the segment between L and R
// nearest the origin (an end point when the perpendicular foot falls
// outside); bin 0 takes the mean of both. L and R then lose the centre, so
// what remains in them points in opposite directions. The rule treats a bin
// and its conjugate alike, so half spectra of real signals stay valid.
//
// A foot that cannot be computed in single precision (NaN or infinite, as
// with a denormal difference of imaginary parts) counts as outside the
// segment, so finite bins always give a finite centre.
void separate_left_right_to_center(Ipp32fc* L, Ipp32fc* R, Ipp32fc* C, int n);

// The centre of one bin other than bin 0.
Ipp32fc centre_of_bin(Ipp32fc l, Ipp32fc r);

#pragma once

#include <cmath>

// Scores are shown and stored with one decimal.
inline double round1(double value) { return std::round(value * 10.0) / 10.0; }

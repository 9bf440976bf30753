// Gaussian mixture colour models fitted to weighted colours, and the cost table they give: the
// negative log density of every colour of a palette, in fixed point.
#ifndef VORNIK_COLOURMIXTURE_H
#define VORNIK_COLOURMIXTURE_H

#include <cstdint>
#include <vector>

// Fits two mixtures of at most components full-covariance Gaussians each to the palette
// colours (colours: 3 floats per entry, byte units 0..255), one weighted by countsA, one by
// countsB (one count per entry, >= 0; either may be empty, for an empty table): clusters are
// split one at a time along the main axis of the widest cluster, then refined by a few rounds
// of assigning every colour to its most likely component. The same input always gives the
// same model. Fills costA and costB with, for every palette entry, round(unit * -ln density)
// of its colour under the mixture, held to at most unit * 60. Without any weight a model is
// uniform over the RGB cube. threads (>= 1) fits and evaluates in parallel; the values do not
// depend on it. cells, when given, is mixtureCells(colours), kept by a caller that fits many
// models to one palette. cellsPerComponent > 0 lets a mixture have at most one component per
// that many fitting cells its weighted colours fill (at least one): a few stroke pixels of
// similar colours then get one broad component, not five that each hug a handful of colours
// and leave the rest of the object to the other model.
void mixtureCostTables(const std::vector<int64_t>& countsA, const std::vector<int64_t>& countsB,
                       const std::vector<float>& colours, int components, double unit, int threads,
                       std::vector<int32_t>* costA, std::vector<int32_t>* costB,
                       const std::vector<int>* cells = nullptr, int cellsPerComponent = 0);
// The fitting cell of every palette colour (3 floats per entry), for mixtureCostTables.
std::vector<int> mixtureCells(const std::vector<float>& colours);

#endif

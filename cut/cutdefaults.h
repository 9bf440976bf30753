// The default settings of a cut under short names, for the editor's controls, the cut session
// and the benchmarks; the values are those of the settings table (cutsettings.h).
#ifndef CUT_CUTDEFAULTS_H
#define CUT_CUTDEFAULTS_H

#include "cutsettings.h"

namespace cutdefaults {

// Weight of the colour models against the region edges.
constexpr int EDGE_PENALTY = vornik::numberSetting(vornik::EDGE_PENALTY).defaultValue;
// Smallest mean shift region, in pixels.
constexpr int REGION_SIZE = vornik::numberSetting(vornik::REGION_SIZE).defaultValue;

}  // namespace cutdefaults

#endif

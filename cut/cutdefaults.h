// The default settings of a cut, shared by the editor's controls, the batch command and the
// benchmarks.
#ifndef CUT_CUTDEFAULTS_H
#define CUT_CUTDEFAULTS_H

namespace cutdefaults {

// Weight of the colour models against the region edges, 0 to 100.
constexpr int EDGE_PENALTY = 35;
// Smallest mean shift region, in pixels.
constexpr int REGION_SIZE = 5;

}  // namespace cutdefaults

#endif

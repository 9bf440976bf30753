// A switch of our IPL layer for tests and benchmarks: the 3 x 3 blur and the two-kernel 3 x 3
// convolution have fast paths that give the same bytes as the general filters; this turns
// them off, so that the two can be compared.
#ifndef IMBRIX_IPLFILTERS_H
#define IMBRIX_IPLFILTERS_H

namespace imbrix {

// true: iplBlur and iplConvolve2D always take their general paths (for every thread).
void setGenericFilters(bool on);
bool genericFilters();

}  // namespace imbrix

#endif

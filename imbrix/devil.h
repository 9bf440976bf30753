// The toolkit's DevIL side shared by imageio and OpenILImage: the start-up run once when the
// library is loaded (DevIL and ILU, saving replaces existing files) and the sample-type table.
#ifndef IMBRIX_DEVIL_H
#define IMBRIX_DEVIL_H

#include <IL/il.h>

namespace devil {

// The IPL depth that holds a DevIL sample type, 0 when there is none.
int ilTypeToDepth(ILenum type);
// The DevIL sample type of an IPL depth, 0 when there is none.
ILenum depthToIlType(int depth);

}  // namespace devil

#endif

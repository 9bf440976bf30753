// DevIL start-up and the table of DevIL sample types and the IPL depths that hold them.
#include "devil.h"

#include <IL/ilu.h>

#include "ipl.h"

namespace {

// DevIL is started once when the library is loaded; saving replaces existing files.
struct DevILStartup {
  DevILStartup() {
    ilInit();
    iluInit();
    ilEnable(IL_FILE_OVERWRITE);
  }
};
const DevILStartup devILStartup;

// DevIL sample types and the IPL depths that hold them, searched from the top.
struct TypeRow {
  ILenum ilType;
  int depth;
};
const TypeRow TYPE_TABLE[] = {
    {IL_UNSIGNED_BYTE, IPL_DEPTH_8U},          {IL_BYTE, static_cast<int>(IPL_DEPTH_8S)},
    {IL_UNSIGNED_SHORT, IPL_DEPTH_16U},        {IL_SHORT, static_cast<int>(IPL_DEPTH_16S)},
    {IL_INT, static_cast<int>(IPL_DEPTH_32S)}, {IL_FLOAT, IPL_DEPTH_32F},
};

}  // namespace

namespace devil {

int ilTypeToDepth(ILenum type) {
  for (const TypeRow& row : TYPE_TABLE)
    if (row.ilType == type) return row.depth;
  return 0;
}

ILenum depthToIlType(int depth) {
  for (const TypeRow& row : TYPE_TABLE)
    if (row.depth == depth) return row.ilType;
  return 0;
}

}  // namespace devil

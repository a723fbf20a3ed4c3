/*
 * Reads one set of values from the first file group and, with three views, from the second,
 * storing each group only after its own read succeeded.
 */
#include "residualpack/PerFrameValues.h"

namespace view_synthesis::residualpack {

NumberRead ReadFrameValues(ValueFiles& files, bool threeView, FrameValueTable* values, std::string& console) {
  std::vector<double> read;
  NumberRead result = files.first.ReadNextValues("QRJ: ERR: ", &read, console);
  if (result != NumberRead::Number) return result;
  StoreGroupValues(kFirstValueGroup, read, values);
  if (!threeView) return result;
  result = files.second.ReadNextValues("QRJ: ERR: ", &read, console);
  // A failure here leaves the first group already stored in the table.
  if (result == NumberRead::Number) StoreGroupValues(kSecondValueGroup, read, values);
  return result;
}

}  // namespace view_synthesis::residualpack

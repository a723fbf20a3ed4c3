#include "residualpack/PerFrameValues.h"

#include <cmath>

namespace view_synthesis::residualpack {

ValueRead ReadValue(FILE* file, double* value) {
  if (file == nullptr) return ValueRead::Unreadable;
  double read = 0.0;
  const int converted = std::fscanf(file, "%lf", &read);
  if (converted == EOF) return ValueRead::Exhausted;
  if (converted != 1 || !std::isfinite(read)) return ValueRead::Unreadable;
  *value = read;
  return ValueRead::Read;
}

ValueRead ReadFrameValues(const ValueFiles& files, bool threeView, FrameValueTable* values, int* failedIndex) {
  auto readGroup = [&](const int* slots, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      for (int quantity = 0; quantity < kQuantities; ++quantity) {
        const int index = ValueFileIndex(slots[i], quantity);
        const ValueRead result = ReadValue(files.files[index], &(*values)[slots[i]][quantity]);
        if (result != ValueRead::Read) {
          *failedIndex = index;
          return result;
        }
      }
    }
    return ValueRead::Read;
  };
  const ValueRead first = readGroup(kFirstValueGroup.data(), kFirstValueGroup.size());
  if (first != ValueRead::Read || !threeView) return first;
  return readGroup(kSecondValueGroup.data(), kSecondValueGroup.size());
}

}  // namespace view_synthesis::residualpack

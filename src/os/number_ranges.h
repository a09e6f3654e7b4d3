#pragma once
// Numbers in the order given, runs of consecutive ones as ranges:
// "1-2, 10, 19-20". The undo file's sectors and a mounted file's clusters.

#include <string>
#include <vector>

namespace zelk {

template <typename Number>
std::string number_ranges(const std::vector<Number>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) {
      // Appended apart: GCC 12 warns (-Wrestrict) of "-" + std::to_string.
      text += '-';
      text += std::to_string(numbers[j]);
    }
    i = j + 1;
  }
  return text;
}

}  // namespace zelk

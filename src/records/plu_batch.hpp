#pragma once
// The label-scale upload's PLU records cut into batches, each written as an
// ASCII-only JSON array text (stored as "plu-{}.json" in batch order).
#include <cstddef>
#include <string>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::records {

// Batch k holds records k*size .. k*size+size-1; every character outside
// ASCII is written as \uXXXX UTF-16 escapes. A size of 0 counts as 1.
std::vector<std::string> plu_batch_texts(const std::vector<Json>& records, std::size_t batch_size);

}  // namespace vontrel::records

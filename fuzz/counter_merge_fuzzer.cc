// Runs random sequences of counter calls through the merge of the counter
// service host (pending_counter_changes.h) and through the model of the
// registry's rules (counter_rules_model_test_support.h): the merged patch,
// applied to a stored value, must leave what the model allows for it.
//
// Input: eight bytes of a starting value, then calls of nine bytes each:
// one byte choosing the kind (bit 0: set, else increment) and the counters
// among four (bits 1 to 4; none is an empty set of names), then eight bytes
// of the value or the delta (a delta of 0 is made 1, as the host object
// merges no such call).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "statistics/counter_service/impl/counter_rules_model_test_support.h"

namespace {

uint64_t Read64(const uint8_t* data) {
  uint64_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Statistics::Testing::kTop;
  if (size < 8) return 0;
  const uint64_t start = Read64(data);
  data += 8;
  size -= 8;
  const char* const names[] = {"a", "b", "c", "d"};
  std::vector<Statistics::Testing::ModelCall> calls;
  for (; size >= 9 && calls.size() < 256; data += 9, size -= 9) {
    Statistics::Testing::ModelCall call;
    for (int bit = 0; bit < 4; ++bit) {
      if ((data[0] >> (bit + 1)) & 1) call.names.insert(names[bit]);
    }
    const uint64_t value = Read64(data + 1);
    if ((data[0] & 1) != 0) {
      call.change = Statistics::Testing::SetTo(value);
    } else {
      int64_t delta = 0;
      std::memcpy(&delta, &value, sizeof delta);
      call.change = Statistics::Testing::Add(delta == 0 ? 1 : delta);
    }
    calls.push_back(std::move(call));
  }
  const std::string wrong =
      Statistics::Testing::CheckMerge(calls, {0, 1, start, kTop - start, kTop - 1, kTop});
  if (!wrong.empty()) std::abort();
  return 0;
}

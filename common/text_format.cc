// Placeholder substitution and decimal numbers.
#include "common/text_format.h"

#include <cstddef>

namespace Common {
namespace {

constexpr size_t kMaxDigitsRead = 63;

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// The value of the decimal digits in [first, first + count), of which at most
// kMaxDigitsRead are read; UINT64_MAX when it does not fit in 64 bits.
uint64_t ReadNumber(const char16_t* first, size_t count) {
  if (count > kMaxDigitsRead) count = kMaxDigitsRead;
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t digit = static_cast<uint64_t>(first[i] - u'0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

String SubstituteArguments(const String& text, const std::vector<String>& arguments) {
  String result = text;
  size_t scan = 0;
  for (;;) {
    const size_t open = result.find(u'{', scan);
    if (open == String::npos) break;
    size_t digits = open + 1;
    if (digits >= result.size() || !IsDigit(result[digits])) {
      scan = open + 1;
      continue;
    }
    size_t end = digits;
    while (end < result.size() && IsDigit(result[end])) ++end;
    if (end >= result.size()) break;  // a run of digits at the very end
    if (result[end] != u'}') {
      scan = end;
      continue;
    }
    const uint64_t number = ReadNumber(result.data() + digits, end - digits);
    if (number >= arguments.size()) break;
    const String& argument = arguments[static_cast<size_t>(number)];
    result.replace(open, end + 1 - open, argument);
    scan = open + argument.size();
  }
  return result;
}

String FormatDecimal(uint64_t value) {
  char16_t digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  String result;
  result.reserve(count);
  while (count > 0) result.push_back(digits[--count]);
  return result;
}

}  // namespace Common

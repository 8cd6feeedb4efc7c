// The total order of error values inside unit trees.
//
// Units of the error type (index 14) compare and test equal through this
// order. It looks at what identifies a failure, never at where or how it was
// reported: the codes of the chain, then the named parameters of its nodes.
// Line tags and message texts take no part, so the same failure raised at two
// places, or with a message in two languages, is one value.
//
//   Common::Error a(0x00FA000A, u"one text", tagA);
//   Common::Error b(0x00FA000A, u"another text", tagB);
//   Por::Util::CompareErrors(a, b);   // 0
//
// Nodes made by the host are read only through their operations table, so an
// error from any module compares the same way.
#ifndef COMMON_POR_ERROR_COMPARE_H_
#define COMMON_POR_ERROR_COMPARE_H_

#include "common/error.h"

namespace Por::Util {

// Returns -1, 0 or 1 as `left` orders before, with or after `right`.
//
// 1. Different codes of the first nodes: the smaller unsigned code first.
//    Success (no node) counts as code 0, and two code-0 errors are equal
//    whatever else they hold.
// 2. Equal non-zero codes: the causes are compared by this same procedure (a
//    missing cause counts as code 0); a difference decides.
// 3. Then the nodes' parameter-name lists (operation 7 of the node table): no
//    list on either side is 0; a list on one side only makes that side
//    greater. The lists are walked in step; a name is the text up to the next
//    comma, so text after the last comma takes no part. The list that runs out
//    of names first is smaller. Names compare as byte strings; for equal
//    names, the wide text value (present side greater, then shorter first,
//    then the bytes of the UTF-16 storage, low byte of each unit first), the
//    narrow text value (present side greater, then bytes) and the integer
//    value (here the greater value orders FIRST) decide in that order.
//
// Causes are walked without recursion and without allocation beyond the
// text of one parameter name, so long chains cost time, never stack.
// Thread safety: pure; safe on any thread.
int CompareErrors(const Common::Error& left, const Common::Error& right);

}  // namespace Por::Util

#endif  // COMMON_POR_ERROR_COMPARE_H_

// Por value types: the seventeen kinds of value a unit can hold, their fixed
// order and their names.
//
// The order is binding. It is the type index that comparison uses (values of
// different types order by index), the order of the handlers of every
// visitor (unit_visitor.h) and of the creation operations of the unit factory
// (unit_factory.h), and it selects the type names that error texts show.
//
//   index  name         C++ value type                      value interface
//   0      "nil"        (none)                              NilValue
//   1      "boolean"    bool                                ScalarValue<bool>
//   2      "byte"       unsigned char                       ScalarValue<unsigned char>
//   3      "sbyte"      signed char                         ScalarValue<signed char>
//   4      "word"       unsigned short                      ScalarValue<unsigned short>
//   5      "sword"      short                               ScalarValue<short>
//   6      "dword"      unsigned int                        ScalarValue<unsigned int>
//   7      "sdword"     int                                 ScalarValue<int>
//   8      "qword"      unsigned long long                  ScalarValue<unsigned long long>
//   9      "sqword"     long long                           ScalarValue<long long>
//   10     "double"     double                              ScalarValue<double>
//   11     "blob"       std::vector<unsigned char>          ComplexValue<Blob>
//   12     "guid"       Common::GuidTemplate<LittleEndian>  ComplexValue<Guid>
//   13     "string"     Common::String (UTF-16)             ComplexValue<Common::String>
//   14     "error"      Common::Error                       ComplexValue<Common::Error>
//   15     "array"      ordered list of owned units         ArrayValue
//   16     "composite"  owned properties, unique by name    CompositeValue
//
// A unit's index is not stored anywhere: it is found by visiting the unit
// (unit_visitor.h) and noting which handler was called.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_VALUE_TYPE_H_
#define COMMON_POR_VALUE_TYPE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/string.h"

namespace Common {
class Error;
struct LittleEndian;
template <class ByteOrder>
struct GuidTemplate;
}  // namespace Common

namespace Por {

// The type index of a value, 0 ("nil") to 16 ("composite").
using ValueTypeIndex = uint32_t;

inline constexpr ValueTypeIndex kNilIndex = 0;
inline constexpr ValueTypeIndex kBooleanIndex = 1;
inline constexpr ValueTypeIndex kByteIndex = 2;
inline constexpr ValueTypeIndex kSByteIndex = 3;
inline constexpr ValueTypeIndex kWordIndex = 4;
inline constexpr ValueTypeIndex kSWordIndex = 5;
inline constexpr ValueTypeIndex kDWordIndex = 6;
inline constexpr ValueTypeIndex kSDWordIndex = 7;
inline constexpr ValueTypeIndex kQWordIndex = 8;
inline constexpr ValueTypeIndex kSQWordIndex = 9;
inline constexpr ValueTypeIndex kDoubleIndex = 10;
inline constexpr ValueTypeIndex kBlobIndex = 11;
inline constexpr ValueTypeIndex kGuidIndex = 12;
inline constexpr ValueTypeIndex kStringIndex = 13;
inline constexpr ValueTypeIndex kErrorIndex = 14;
inline constexpr ValueTypeIndex kArrayIndex = 15;
inline constexpr ValueTypeIndex kCompositeIndex = 16;

// Number of value types; every valid index is below it.
inline constexpr ValueTypeIndex kValueTypeCount = 17;

// The value held by a blob unit.
using Blob = std::vector<unsigned char>;
// The value held by a GUID unit (16 bytes, fields little-endian).
using Guid = Common::GuidTemplate<Common::LittleEndian>;

// Width of one entry of the type name table, terminator included.
inline constexpr size_t kValueTypeNameWidth = 17;

// The type names, indexed by ValueTypeIndex, as 17 fixed-width UTF-16
// entries. Only indexes below kValueTypeCount are valid here; the error texts
// show an out-of-range index as its decimal digits instead (that lookup is
// GetValueTypeName of the type-mismatch errors).
inline constexpr char16_t kValueTypeNames[kValueTypeCount][kValueTypeNameWidth] = {
    u"nil",    u"boolean", u"byte", u"sbyte", u"word",   u"sword", u"dword", u"sdword",   u"qword",
    u"sqword", u"double",  u"blob", u"guid",  u"string", u"error", u"array", u"composite"};

// ValueTypeIndexOf<T>: the index of the scalar or complex C++ value type T,
// for typed visitors and getters that work on one of them:
//   static_assert(Por::ValueTypeIndexOf<int> == Por::kSDWordIndex);
// Nil, array and composite have no C++ value type; use their constants.
template <class T>
inline constexpr ValueTypeIndex ValueTypeIndexOf = ValueTypeIndex(-1);  // not a value type
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<bool> = kBooleanIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<unsigned char> = kByteIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<signed char> = kSByteIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<unsigned short> = kWordIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<short> = kSWordIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<unsigned int> = kDWordIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<int> = kSDWordIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<unsigned long long> = kQWordIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<long long> = kSQWordIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<double> = kDoubleIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<Blob> = kBlobIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<Guid> = kGuidIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<Common::String> = kStringIndex;
template <>
inline constexpr ValueTypeIndex ValueTypeIndexOf<Common::Error> = kErrorIndex;

}  // namespace Por

#endif  // COMMON_POR_VALUE_TYPE_H_

// For tests: one unit of each of the seventeen value types, made by any
// unit factory (the in-memory one, the host's) through its interface only.
//
//   std::vector<Por::UnitPtr> units = Por::Testing::MakeUnitOfEveryType(factory);
//   // units[i] holds a value of type index i, 0 "nil" ... 16 "composite"
//
// The values are small and fixed: booleans true, unsigned numbers 5, signed
// numbers -5, double 0.5, blob {1, 2}, guid {1, 2, 3, {4 ... 11}}, string
// "s", error 0x00FA0001 without message, an array holding the signed 32-bit
// 1 and a composite whose one property "a" is the signed 32-bit 1.
#ifndef COMMON_POR_EVERY_TYPE_TEST_SUPPORT_H_
#define COMMON_POR_EVERY_TYPE_TEST_SUPPORT_H_

#include <stdexcept>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/por/types_mismatch.h"
#include "common/por/value_tree.h"

namespace Por::Testing {

// A unit of value type `index` made by `factory`; std::logic_error above 16.
inline Por::UnitPtr MakeUnitOfType(Por::Construction::UnitFactory& factory,
                                   Por::ValueTypeIndex index) {
  static constexpr Common::LineTag kTag =
      Common::MakeLineTag("common/por/every_type_test", "Test", 1);
  switch (index) {
    case Por::kNilIndex:
      return factory.CreateNil();
    case Por::kBooleanIndex:
      return factory.CreateBoolean(true);
    case Por::kByteIndex:
      return factory.CreateByte(5);
    case Por::kSByteIndex:
      return factory.CreateSByte(-5);
    case Por::kWordIndex:
      return factory.CreateWord(5);
    case Por::kSWordIndex:
      return factory.CreateSWord(-5);
    case Por::kDWordIndex:
      return factory.CreateDWord(5);
    case Por::kSDWordIndex:
      return factory.CreateSDWord(-5);
    case Por::kQWordIndex:
      return factory.CreateQWord(5);
    case Por::kSQWordIndex:
      return factory.CreateSQWord(-5);
    case Por::kDoubleIndex:
      return factory.CreateDouble(0.5);
    case Por::kBlobIndex:
      return factory.CreateBlob(Por::Blob{1, 2});
    case Por::kGuidIndex:
      return factory.CreateGuid(Por::Guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    case Por::kStringIndex:
      return factory.CreateString(u"s", 1);
    case Por::kErrorIndex:
      return factory.CreateError(Common::Error(0x00FA0001, kTag));
    case Por::kArrayIndex: {
      Por::UnitPtr unit = factory.CreateArray();
      Por::Construction::Get<Por::Construction::ArrayValue>(*unit).PushBack(
          factory.CreateSDWord(1));
      return unit;
    }
    case Por::kCompositeIndex: {
      Por::UnitPtr unit = factory.CreateComposite();
      Por::Construction::Get<Por::Construction::CompositeValue>(*unit).Set(
          factory.CreateProperty("a", factory.CreateSDWord(1)));
      return unit;
    }
    default:
      throw std::logic_error("no such value type");
  }
}

// The seventeen units, in type index order.
inline std::vector<Por::UnitPtr> MakeUnitOfEveryType(Por::Construction::UnitFactory& factory) {
  std::vector<Por::UnitPtr> units;
  for (Por::ValueTypeIndex index = 0; index < Por::kValueTypeCount; ++index) {
    units.push_back(MakeUnitOfType(factory, index));
  }
  return units;
}

}  // namespace Por::Testing

#endif  // COMMON_POR_EVERY_TYPE_TEST_SUPPORT_H_

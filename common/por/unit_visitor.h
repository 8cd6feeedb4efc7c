// The three unit visitors: one handler per value type, in type-index order.
//
//   View::UnitReader           Visit(const View::X&)        for Unit::Accept const
//   Modification::UnitWriter   Visit(Modification::X&)      for the writer Accept
//   Construction::UnitBuilder  Visit(Construction::X&)      for the builder Accept
//
// X runs over NilValue, ScalarValue<bool> ... ScalarValue<double>,
// ComplexValue<Blob>, ComplexValue<Guid>, ComplexValue<Common::String>,
// ComplexValue<Common::Error>, ArrayValue and CompositeValue (value_type.h
// gives the order). A unit's Accept calls exactly one handler, the one for
// its value type, with its value; that is the only way to learn a unit's
// type (there is no type field).
//
// Visitors are small objects built on the caller's stack for one call. To
// handle one or two types, derive from a NullVisitor, whose handlers do
// nothing, and override those; to treat every other type as an error, derive
// from the type-mismatch throwing visitors instead. To handle every type with
// one generic lambda, use the functor adaptors of unit_visitor_adaptor.h.
//
//   class CountReader : public Por::View::NullVisitor {
//    public:
//     using Por::View::NullVisitor::Visit;
//     void Visit(const Por::View::ScalarValue<unsigned long long>& value) override {
//       count = value.Get();
//     }
//     unsigned long long count = 0;
//   };
//   CountReader reader;
//   unit.Accept(reader);   // reader.count is set only for a qword unit
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_UNIT_VISITOR_H_
#define COMMON_POR_UNIT_VISITOR_H_

#include "common/non_copyable.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/value.h"
#include "common/por/value_type.h"

namespace Por {
namespace View {

// Reads a unit's value through its View interface.
class UnitReader : private Common::NonCopyable {
 public:
  virtual ~UnitReader() = default;

  virtual void Visit(const NilValue& value) = 0;                         // 0 nil
  virtual void Visit(const ScalarValue<bool>& value) = 0;                // 1 boolean
  virtual void Visit(const ScalarValue<unsigned char>& value) = 0;       // 2 byte
  virtual void Visit(const ScalarValue<signed char>& value) = 0;         // 3 sbyte
  virtual void Visit(const ScalarValue<unsigned short>& value) = 0;      // 4 word
  virtual void Visit(const ScalarValue<short>& value) = 0;               // 5 sword
  virtual void Visit(const ScalarValue<unsigned int>& value) = 0;        // 6 dword
  virtual void Visit(const ScalarValue<int>& value) = 0;                 // 7 sdword
  virtual void Visit(const ScalarValue<unsigned long long>& value) = 0;  // 8 qword
  virtual void Visit(const ScalarValue<long long>& value) = 0;           // 9 sqword
  virtual void Visit(const ScalarValue<double>& value) = 0;              // 10 double
  virtual void Visit(const ComplexValue<Blob>& value) = 0;               // 11 blob
  virtual void Visit(const ComplexValue<Guid>& value) = 0;               // 12 guid
  virtual void Visit(const ComplexValue<Common::String>& value) = 0;     // 13 string
  virtual void Visit(const ComplexValue<Common::Error>& value) = 0;      // 14 error
  virtual void Visit(const ArrayValue& value) = 0;                       // 15 array
  virtual void Visit(const CompositeValue& value) = 0;                   // 16 composite
};

// A UnitReader whose handlers all do nothing. Derived readers override the
// handlers of the types they care about; every other type is ignored.
class NullVisitor : public UnitReader {
 public:
  void Visit(const NilValue&) override {}
  void Visit(const ScalarValue<bool>&) override {}
  void Visit(const ScalarValue<unsigned char>&) override {}
  void Visit(const ScalarValue<signed char>&) override {}
  void Visit(const ScalarValue<unsigned short>&) override {}
  void Visit(const ScalarValue<short>&) override {}
  void Visit(const ScalarValue<unsigned int>&) override {}
  void Visit(const ScalarValue<int>&) override {}
  void Visit(const ScalarValue<unsigned long long>&) override {}
  void Visit(const ScalarValue<long long>&) override {}
  void Visit(const ScalarValue<double>&) override {}
  void Visit(const ComplexValue<Blob>&) override {}
  void Visit(const ComplexValue<Guid>&) override {}
  void Visit(const ComplexValue<Common::String>&) override {}
  void Visit(const ComplexValue<Common::Error>&) override {}
  void Visit(const ArrayValue&) override {}
  void Visit(const CompositeValue&) override {}
};

}  // namespace View

namespace Modification {

// Changes a unit's value in place through its Modification interface.
class UnitWriter : private Common::NonCopyable {
 public:
  virtual ~UnitWriter() = default;

  virtual void Visit(NilValue& value) = 0;                         // 0 nil
  virtual void Visit(ScalarValue<bool>& value) = 0;                // 1 boolean
  virtual void Visit(ScalarValue<unsigned char>& value) = 0;       // 2 byte
  virtual void Visit(ScalarValue<signed char>& value) = 0;         // 3 sbyte
  virtual void Visit(ScalarValue<unsigned short>& value) = 0;      // 4 word
  virtual void Visit(ScalarValue<short>& value) = 0;               // 5 sword
  virtual void Visit(ScalarValue<unsigned int>& value) = 0;        // 6 dword
  virtual void Visit(ScalarValue<int>& value) = 0;                 // 7 sdword
  virtual void Visit(ScalarValue<unsigned long long>& value) = 0;  // 8 qword
  virtual void Visit(ScalarValue<long long>& value) = 0;           // 9 sqword
  virtual void Visit(ScalarValue<double>& value) = 0;              // 10 double
  virtual void Visit(ComplexValue<Blob>& value) = 0;               // 11 blob
  virtual void Visit(ComplexValue<Guid>& value) = 0;               // 12 guid
  virtual void Visit(ComplexValue<Common::String>& value) = 0;     // 13 string
  virtual void Visit(ComplexValue<Common::Error>& value) = 0;      // 14 error
  virtual void Visit(ArrayValue& value) = 0;                       // 15 array
  virtual void Visit(CompositeValue& value) = 0;                   // 16 composite
};

}  // namespace Modification

namespace Construction {

// Changes and extends a unit's value through its Construction interface.
class UnitBuilder : private Common::NonCopyable {
 public:
  virtual ~UnitBuilder() = default;

  virtual void Visit(NilValue& value) = 0;                         // 0 nil
  virtual void Visit(ScalarValue<bool>& value) = 0;                // 1 boolean
  virtual void Visit(ScalarValue<unsigned char>& value) = 0;       // 2 byte
  virtual void Visit(ScalarValue<signed char>& value) = 0;         // 3 sbyte
  virtual void Visit(ScalarValue<unsigned short>& value) = 0;      // 4 word
  virtual void Visit(ScalarValue<short>& value) = 0;               // 5 sword
  virtual void Visit(ScalarValue<unsigned int>& value) = 0;        // 6 dword
  virtual void Visit(ScalarValue<int>& value) = 0;                 // 7 sdword
  virtual void Visit(ScalarValue<unsigned long long>& value) = 0;  // 8 qword
  virtual void Visit(ScalarValue<long long>& value) = 0;           // 9 sqword
  virtual void Visit(ScalarValue<double>& value) = 0;              // 10 double
  virtual void Visit(ComplexValue<Blob>& value) = 0;               // 11 blob
  virtual void Visit(ComplexValue<Guid>& value) = 0;               // 12 guid
  virtual void Visit(ComplexValue<Common::String>& value) = 0;     // 13 string
  virtual void Visit(ComplexValue<Common::Error>& value) = 0;      // 14 error
  virtual void Visit(ArrayValue& value) = 0;                       // 15 array
  virtual void Visit(CompositeValue& value) = 0;                   // 16 composite
};

// A UnitBuilder whose handlers all do nothing. Derived builders override the
// handlers of the types they care about; every other type is ignored.
class NullVisitor : public UnitBuilder {
 public:
  void Visit(NilValue&) override {}
  void Visit(ScalarValue<bool>&) override {}
  void Visit(ScalarValue<unsigned char>&) override {}
  void Visit(ScalarValue<signed char>&) override {}
  void Visit(ScalarValue<unsigned short>&) override {}
  void Visit(ScalarValue<short>&) override {}
  void Visit(ScalarValue<unsigned int>&) override {}
  void Visit(ScalarValue<int>&) override {}
  void Visit(ScalarValue<unsigned long long>&) override {}
  void Visit(ScalarValue<long long>&) override {}
  void Visit(ScalarValue<double>&) override {}
  void Visit(ComplexValue<Blob>&) override {}
  void Visit(ComplexValue<Guid>&) override {}
  void Visit(ComplexValue<Common::String>&) override {}
  void Visit(ComplexValue<Common::Error>&) override {}
  void Visit(ArrayValue&) override {}
  void Visit(CompositeValue&) override {}
};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_UNIT_VISITOR_H_

// For tests: a unit factory that hands every creation on to the factory its
// Next() returns. A test derives from it to count creations, to fail the
// N-th one, or to spread a tree over several factories:
//
//   class CountingFactory final : public Por::Testing::ForwardingFactory {
//    public:
//     int calls = 0;
//    private:
//     Por::Construction::UnitFactory& Next() override {
//       ++calls;
//       return Por::Construction::GetSharedUnitFactory();
//     }
//   };
//
// Next() runs once per creation, before the call is forwarded; it may throw
// to make that creation fail.
#ifndef COMMON_POR_FORWARDING_FACTORY_TEST_SUPPORT_H_
#define COMMON_POR_FORWARDING_FACTORY_TEST_SUPPORT_H_

#include <cstddef>
#include <utility>

#include "common/error.h"
#include "common/por/unit_factory.h"

namespace Por::Testing {

class ForwardingFactory : public Por::Construction::UnitFactory {
 public:
  Por::UnitPtr CreateNil() override { return Next().CreateNil(); }
  Por::UnitPtr CreateBoolean(bool v) override { return Next().CreateBoolean(v); }
  Por::UnitPtr CreateByte(unsigned char v) override { return Next().CreateByte(v); }
  Por::UnitPtr CreateSByte(signed char v) override { return Next().CreateSByte(v); }
  Por::UnitPtr CreateWord(unsigned short v) override { return Next().CreateWord(v); }
  Por::UnitPtr CreateSWord(short v) override { return Next().CreateSWord(v); }
  Por::UnitPtr CreateDWord(unsigned int v) override { return Next().CreateDWord(v); }
  Por::UnitPtr CreateSDWord(int v) override { return Next().CreateSDWord(v); }
  Por::UnitPtr CreateQWord(unsigned long long v) override { return Next().CreateQWord(v); }
  Por::UnitPtr CreateSQWord(long long v) override { return Next().CreateSQWord(v); }
  Por::UnitPtr CreateDouble(double v) override { return Next().CreateDouble(v); }
  Por::UnitPtr CreateBlob(const Por::Blob& v) override { return Next().CreateBlob(v); }
  Por::UnitPtr CreateGuid(const Por::Guid& v) override { return Next().CreateGuid(v); }
  Por::UnitPtr CreateString(const char16_t* text, size_t length) override {
    return Next().CreateString(text, length);
  }
  Por::UnitPtr CreateError(const Common::Error& v) override { return Next().CreateError(v); }
  Por::UnitPtr CreateArray() override { return Next().CreateArray(); }
  Por::UnitPtr CreateComposite() override { return Next().CreateComposite(); }
  Por::TraitPtr CreateTrait(const Por::PropertyName& name, Por::UnitPtr unit) override {
    return Next().CreateTrait(name, std::move(unit));
  }
  Por::PropertyPtr CreateProperty(const Por::PropertyName& name, Por::UnitPtr unit) override {
    return Next().CreateProperty(name, std::move(unit));
  }

 protected:
  // The factory the current creation goes to.
  virtual Por::Construction::UnitFactory& Next() = 0;
};

}  // namespace Por::Testing

#endif  // COMMON_POR_FORWARDING_FACTORY_TEST_SUPPORT_H_

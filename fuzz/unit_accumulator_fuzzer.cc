// The unit accumulator driven by a call sequence decoded from the bytes: the
// first byte picks the factory and whether the calls build a new tree or
// merge into a fixed one; then each byte is one call (its low five bits),
// with its argument in the next byte where it takes one. Calls in any order
// are allowed: a call out of order must be refused with a Common::Error, and
// the accumulator must go on (and, under LeakSanitizer, free everything it
// made). Every finished root is checked to copy to an equal tree and to
// replay into an equal tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/unit_accumulator.h"
#include "common/por/unit_builder.h"
#include "common/por/value_tree.h"

namespace {

using Por::UnitPtr;
using Por::Construction::UnitFactory;

using Por::Testing::HostFactory;

UnitFactory& AddonFactory() { return Por::Construction::GetSharedUnitFactory(); }

// {A: 5, B: nil, C: [1, nil, {x: 2}], D: {E: "e"}} made with `factory`.
UnitPtr MergeTarget(UnitFactory& factory) {
  Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(factory);
  builder.BeginComposite()
      .BeginProperty("A").PutSDWord(5).End()
      .BeginProperty("B").PutNil().End()
      .BeginProperty("C").BeginArray().PutSDWord(1).End().PutNil().End()
      .BeginComposite().BeginProperty("x").PutSDWord(2).End().End().End()
      .BeginProperty("D").BeginComposite().BeginProperty("E").PutString(u"e").End().End()
      .End();
  return builder.TakeResult();
}

// Names from literals, and one owned name.
const Por::PropertyName& NameOf(uint8_t selector) {
  static const Por::PropertyName kNames[] = {
      Por::PropertyName("A"), Por::PropertyName("B"), Por::PropertyName("C"),     Por::PropertyName("x"),
      Por::PropertyName(""),  Por::PropertyName("T"), Por::PropertyName("owned name, longer than a short string")};
  return kNames[selector % (sizeof kNames / sizeof kNames[0])];
}

void CheckFinished(const UnitPtr& unit, UnitFactory& factory) {
  if (unit == nullptr) return;
  UnitPtr copy = Por::Util::CopyUnit(*unit, factory);
  if (!Por::Util::AreUnitsEqual(*copy, *unit)) std::abort();
  Por::Util::UnitBuilderRef replay = Por::Util::MakeUnitBuilder(factory);
  replay.PutUnit(*unit);
  UnitPtr replayed = replay.TakeResult();
  if (replayed == nullptr || !Por::Util::AreUnitsEqual(*replayed, *unit)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  static constexpr Common::LineTag kTag = Common::MakeLineTag("fuzz/unit_accumulator_fuzzer", "Fuzz", 1);
  const uint8_t mode = data[0];
  UnitFactory& factory = (mode & 1) != 0 ? HostFactory() : AddonFactory();
  Por::Util::UnitBuilderRef builder =
      (mode & 2) != 0 ? Por::Util::MakeUnitBuilder(MergeTarget(factory), factory) : Por::Util::MakeUnitBuilder(factory);
  UnitPtr other = MergeTarget(AddonFactory());

  size_t position = 1;
  auto argument = [&]() -> uint8_t { return position < size ? data[position++] : 0; };
  while (position < size) {
    const uint8_t call = data[position++] & 0x1F;
    try {
      switch (call) {
        case 0: builder.PutNil(); break;
        case 1: builder.PutBoolean((argument() & 1) != 0); break;
        case 2: builder.PutByte(argument()); break;
        case 3: builder.PutSByte(static_cast<signed char>(argument())); break;
        case 4: builder.PutWord(argument()); break;
        case 5: builder.PutSDWord(argument() - 128); break;
        case 6: builder.PutQWord(argument()); break;
        case 7: builder.PutDouble(argument() / 4.0); break;
        case 8: builder.PutBlob(Por::Blob(argument() % 4, 0xAB)); break;
        case 9: builder.PutGuid(Por::Guid{argument(), 0, 0, {}}); break;
        case 10: builder.PutString(Common::String(argument() % 20, u'e')); break;
        case 11: builder.PutError(Common::Error(0x00FA0000u + argument(), kTag)); break;
        case 12:
        case 13: builder.BeginArray(); break;
        case 14:
        case 15: builder.BeginComposite(); break;
        case 16:
        case 17: builder.BeginProperty(NameOf(argument())); break;
        case 18: builder.BeginTrait(NameOf(argument())); break;
        case 19:
        case 20:
        case 21:
        case 22: builder.End(); break;
        case 23: CheckFinished(builder.TakeResult(), factory); break;
        case 24: builder.PutUnit(*other); break;
        case 25: builder.PutUnitContents(*other); break;
        default: break;
      }
    } catch (const Common::Error&) {
      // A call out of order: refused, and the builder goes on as it stands.
    }
  }
  CheckFinished(builder.TakeResult(), factory);
  return 0;
}

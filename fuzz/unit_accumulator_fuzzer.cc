// The unit accumulator driven by a call sequence decoded from the bytes: the
// first byte picks the factory and whether the calls build a new tree or
// merge into a fixed one; then each byte is one call (its low five bits),
// with its argument in the next byte where it takes one. Every call goes
// both to the accumulator and to a plain model of the accumulator's rules
// (value_tree_model.h): both must refuse it with the same code, or both take
// it, and every root taken must be the model's tree. The first refusal ends
// the input (the accumulator does not roll back; under LeakSanitizer it must
// still free everything it holds). Finished roots also copy and replay into
// equal trees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
#include "fuzz/value_tree_model.h"

namespace {

using Por::UnitPtr;
using Por::Construction::UnitFactory;

using Por::Testing::HostFactory;

UnitFactory& AddonFactory() { return Por::Construction::GetSharedUnitFactory(); }

// {A: 5, B: nil, C: [1, nil, {x: 2}], D: {E: "e"}} made with `factory`.
UnitPtr MergeTarget(UnitFactory& factory) {
  Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(factory);
  builder.BeginComposite()
      .BeginProperty("A")
      .PutSDWord(5)
      .End()
      .BeginProperty("B")
      .PutNil()
      .End()
      .BeginProperty("C")
      .BeginArray()
      .PutSDWord(1)
      .End()
      .PutNil()
      .End()
      .BeginComposite()
      .BeginProperty("x")
      .PutSDWord(2)
      .End()
      .End()
      .End()
      .BeginProperty("D")
      .BeginComposite()
      .BeginProperty("E")
      .PutString(u"e")
      .End()
      .End()
      .End();
  return builder.TakeResult();
}

// Names from literals, and one owned name.
const Por::PropertyName& NameOf(uint8_t selector) {
  static const Por::PropertyName kNames[] = {
      Por::PropertyName("A"),
      Por::PropertyName("B"),
      Por::PropertyName("C"),
      Por::PropertyName("x"),
      Por::PropertyName(""),
      Por::PropertyName("T"),
      Por::PropertyName("owned name, longer than a short string")};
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

// Ends the input at the first refusal, which both sides agreed on.
struct Refused {};

// Gives each call to the accumulator and to the model and checks that they
// agree on refusing it.
class Tee final : public Por::Util::UnitBuilder {
 public:
  Tee(Por::Util::UnitBuilder& real, model::Accumulator& model) : real_(real), model_(model) {}

  void PutNil() override {
    Both([](Por::Util::UnitBuilder& b) { b.PutNil(); });
  }
  void PutBoolean(bool v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutBoolean(v); });
  }
  void PutByte(unsigned char v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutByte(v); });
  }
  void PutSByte(signed char v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutSByte(v); });
  }
  void PutWord(unsigned short v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutWord(v); });
  }
  void PutSWord(short v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutSWord(v); });
  }
  void PutDWord(unsigned int v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutDWord(v); });
  }
  void PutSDWord(int v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutSDWord(v); });
  }
  void PutQWord(unsigned long long v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutQWord(v); });
  }
  void PutSQWord(long long v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutSQWord(v); });
  }
  void PutDouble(double v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutDouble(v); });
  }
  void PutBlob(const Por::Blob& v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutBlob(v); });
  }
  void PutGuid(const Por::Guid& v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutGuid(v); });
  }
  void PutString(const Common::String& v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutString(v); });
  }
  void PutError(const Common::Error& v) override {
    Both([&](Por::Util::UnitBuilder& b) { b.PutError(v); });
  }
  void BeginArray() override {
    Both([](Por::Util::UnitBuilder& b) { b.BeginArray(); });
  }
  void BeginComposite() override {
    Both([](Por::Util::UnitBuilder& b) { b.BeginComposite(); });
  }
  void BeginProperty(const Por::PropertyName& name) override {
    Both([&](Por::Util::UnitBuilder& b) { b.BeginProperty(name); });
  }
  void BeginTrait(const Por::PropertyName& name) override {
    Both([&](Por::Util::UnitBuilder& b) { b.BeginTrait(name); });
  }
  void End() override {
    Both([](Por::Util::UnitBuilder& b) { b.End(); });
  }
  UnitPtr TakeResult() override {
    UnitPtr result = real_.TakeResult();
    model::NodePtr expected = model_.TakeModel();
    model::ExpectTree(result.get(), expected.get(), AddonFactory());
    return result;
  }

 private:
  template <class Call>
  void Both(const Call& call) {
    uint32_t real = 0;
    uint32_t modelled = 0;
    try {
      call(real_);
    } catch (const Common::Error& error) {
      real = error.GetCode();
    }
    try {
      call(model_);
    } catch (const model::Refusal& refusal) {
      modelled = refusal.code;
    }
    if (real != modelled) std::abort();
    if (real != 0) throw Refused{};
  }

  Por::Util::UnitBuilder& real_;
  model::Accumulator& model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A thousand calls reach every rule; longer inputs only slow the search.
  if (size == 0 || size > 1024) return 0;
  static constexpr Common::LineTag kTag =
      Common::MakeLineTag("fuzz/unit_accumulator_fuzzer", "Fuzz", 1);
  const uint8_t mode = data[0];
  UnitFactory& factory = (mode & 1) != 0 ? HostFactory() : AddonFactory();
  const bool merge = (mode & 2) != 0;
  Por::Util::UnitBuilderRef real = merge ? Por::Util::MakeUnitBuilder(MergeTarget(factory), factory)
                                         : Por::Util::MakeUnitBuilder(factory);
  model::Accumulator model(
      factory, merge ? model::FromUnit(*MergeTarget(AddonFactory()), AddonFactory()) : nullptr);
  Tee tee(real.GetBuilder(), model);
  const Por::Util::UnitBuilderRef builder(
      std::shared_ptr<Por::Util::UnitBuilder>(std::shared_ptr<void>(), &tee), factory);
  UnitPtr other = MergeTarget(AddonFactory());

  size_t position = 1;
  auto argument = [&]() -> uint8_t { return position < size ? data[position++] : 0; };
  try {
    while (position < size) {
      const uint8_t call = data[position++] & 0x1F;
      switch (call) {
        case 0:
          builder.PutNil();
          break;
        case 1:
          builder.PutBoolean((argument() & 1) != 0);
          break;
        case 2:
          builder.PutByte(argument());
          break;
        case 3:
          builder.PutSByte(static_cast<signed char>(argument()));
          break;
        case 4:
          builder.PutWord(argument());
          break;
        case 5:
          builder.PutSDWord(argument() - 128);
          break;
        case 6:
          builder.PutQWord(argument());
          break;
        case 7:
          builder.PutDouble(argument() / 4.0);
          break;
        case 8:
          builder.PutBlob(Por::Blob(argument() % 4, 0xAB));
          break;
        case 9:
          builder.PutGuid(Por::Guid{argument(), 0, 0, {}});
          break;
        case 10:
          builder.PutString(Common::String(argument() % 20, u'e'));
          break;
        case 11:
          builder.PutError(Common::Error(0x00FA0000u + argument(), kTag));
          break;
        case 12:
        case 13:
          builder.BeginArray();
          break;
        case 14:
        case 15:
          builder.BeginComposite();
          break;
        case 16:
        case 17:
          builder.BeginProperty(NameOf(argument()));
          break;
        case 18:
          builder.BeginTrait(NameOf(argument()));
          break;
        case 19:
        case 20:
        case 21:
        case 22:
          builder.End();
          break;
        case 23:
          CheckFinished(builder.TakeResult(), factory);
          break;
        case 24:
          builder.PutUnit(*other);
          break;
        case 25:
          builder.PutUnitContents(*other);
          break;
        default:
          break;
      }
    }
    CheckFinished(builder.TakeResult(), factory);
  } catch (const Refused&) {
    // Both refused the same call: the input ends here.
  }
  return 0;
}

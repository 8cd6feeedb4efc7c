/*
 * Implements wrappers that share one unit tree and point at their own unit inside it. The
 * constructors and the assignment pass on the share of the tree together with the borrowed
 * pointers, so they never copy units; ToUnit is where a deep copy is made. Accessors check for a
 * missing part when it is asked for, not at construction.
 */
#include "common/por/plain_object.h"

#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/copy_unit.h"
#include "common/por/unit.h"

namespace Por {
namespace {

// Hosts and stored errors recognise these failures by their tags.
constexpr char kFile[] = "common/por/plain_object";
constexpr Common::LineTag kFactoryTag = Common::MakeLineTag(kFile, "Factory", 245);
constexpr Common::LineTag kBranchTag = Common::MakeLineTag(kFile, "Branch", 252);
constexpr Common::LineTag kDefaultValueTag = Common::MakeLineTag(kFile, "DefaultValue", 330);

// The three failures share this code, so only the tag and the message tell them apart.
constexpr uint32_t kObjectFailureCode = 0x00FA0001;

}  // namespace

// The branch is read from `root`, not from `unit`, which has been moved from by then; this relies
// on `root` being declared before `branch`.
PlainObject::PlainObject(UnitPtr unit, Construction::UnitFactory* factory, ErrorHandler* handler)
    : root(std::move(unit)),
      branch(root.get()),
      factory(factory),
      handler(handler != nullptr ? handler : &GetThrowingErrorHandler()) {}

// The unused second parameter sets this apart from a copy constructor. The raw branch pointer
// stays valid because the new object also holds a share of the tree.
PlainObject::PlainObject(const PlainObject& other, std::nullptr_t)
    : Common::NonCopyable(),
      root(other.root),
      branch(other.branch),
      factory(other.factory),
      handler(other.handler),
      defaultValueSource(other.defaultValueSource) {}

Construction::UnitFactory& PlainObject::Factory() const {
  if (factory == nullptr) {
    throw Common::MakeLocalizedError(kObjectFailureCode, Catalogue::kObjectWithoutFactory,
                                     kFactoryTag);
  }
  return *factory;
}

Construction::Unit& PlainObject::Branch() const {
  if (branch == nullptr) {
    throw Common::MakeLocalizedError(kObjectFailureCode, Catalogue::kObjectWithoutUnit, kBranchTag);
  }
  return *branch;
}

BaseObject::BaseObject(const PlainObject& object) : PlainObject(object, nullptr) {}

BaseObject::BaseObject(const BaseObject& other)
    : PlainObject(other, nullptr), Serialization::CategoryHolder() {}

BaseObject& BaseObject::operator=(const BaseObject& other) {
  // This may destroy the old tree, leaving the old `branch` dangling until the next line replaces
  // it.
  root = other.root;
  branch = other.branch;
  factory = other.factory;
  handler = other.handler;
  defaultValueSource = other.defaultValueSource;
  return *this;
}

BaseObject::~BaseObject() = default;

UnitPtr BaseObject::ToUnit() const {
  // Fetched in its own statement because the evaluation order of call arguments is unspecified,
  // and a missing factory must be reported before a missing branch.
  Construction::UnitFactory& unitFactory = Factory();
  return Util::CopyUnit(Branch(), unitFactory);
}

const View::Unit& BaseObject::DefaultValue() const {
  if (defaultValueSource == nullptr) {
    throw Common::MakeLocalizedError(kObjectFailureCode, Catalogue::kObjectWithoutDefaultValue,
                                     kDefaultValueTag);
  }
  return defaultValueSource();
}

}  // namespace Por

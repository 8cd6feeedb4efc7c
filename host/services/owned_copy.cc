#include "host/services/owned_copy.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/line_tag.h"
#include "host/por/host_unit_copy.h"

namespace HostServices {

namespace {

// The rules of an owned copy: names and errors rebuilt from the host's own
// storage and nodes.
struct OwnedRules {
  Por::PropertyName Name(const Por::PropertyName& name) { return OwnedName(name); }
  Common::Error Error(const Common::Error& error) { return OwnedError(error); }
};

}  // namespace

Por::PropertyName OwnedName(const Por::PropertyName& name) {
  // Built from the text rather than from `name`, as a copy of the name itself could go on
  // referring to a literal.
  return Por::PropertyName(std::string_view(name.GetText()));
}

Common::Error OwnedError(const Common::Error& error) {
  // Built from the last cause forwards, iteratively: chains may be long.
  std::vector<const Common::ErrorNode*> chain;
  for (const Common::ErrorNode* node = error.GetNode(); node != nullptr; node = node->next)
    chain.push_back(node);
  Common::Error rebuilt;
  // A cause must be complete before it is attached. For "outer" caused by "inner" the chain holds
  // outer, inner; inner is rebuilt first, then outer takes it as its cause. For success the chain
  // is empty and the result is success too.
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    const Common::ErrorNode& source = **link;
    const Common::LineTag tag{source.tag.code, nullptr, nullptr, source.tag.line};
    Common::String message;
    // Asks the source node's own operations for the text, so the module that made the error must
    // still be loaded during this call.
    source.ops->GetMessage(&source, message);
    Common::Error node = message.empty() ? Common::Error(source.code, tag)
                                         : Common::Error(source.code, message, tag);
    // In the first round there is nothing to attach yet: the last error of the chain has no cause.
    if (rebuilt.IsFailure()) node.SetCause(rebuilt);
    rebuilt = std::move(node);
  }
  return rebuilt;
}

Por::UnitPtr CopyOwned(const Por::View::Unit& source, Por::Construction::UnitFactory& factory) {
  OwnedRules rules;
  return PorHost::CopyUnitWith(source, factory, rules);
}

}  // namespace HostServices

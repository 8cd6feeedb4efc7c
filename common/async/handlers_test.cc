#include "common/async/delegating_action_handler.h"

#include <gtest/gtest.h>

#include "common/async/error.h"
#include "common/async/error_decorating_handler.h"
#include "common/async/result_processing_handler.h"
#include "common/line_tag.h"
#include "common/trace_recorder_for_test.h"

namespace {

constexpr char kFile[] = "common/async/handlers_test";
constexpr Common::LineTag kTag = Common::MakeLineTag(kFile, "Test", 1);

class RecordingHandler : public Async::ActionHandler {
 public:
  void Completed(const Common::Error& result) override {
    ++calls;
    last = result;
  }
  int calls = 0;
  Common::Error last;
};

TEST(DelegatingActionHandlerTest, ForwardsTheResultUnchangedByDefault) {
  RecordingHandler final;
  Async::DelegatingActionHandler handler;
  handler.SetDelegate(&final);
  const Common::Error failure(0x12340001, kTag);

  handler.Completed(failure);

  EXPECT_EQ(final.calls, 1);
  EXPECT_EQ(final.last.GetNode(), failure.GetNode());
}

}  // namespace

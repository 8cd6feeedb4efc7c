// The counter service with a host bundle that lacks the add-on's texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "catalogue/message_ids.h"
#include "host/por/por_control.h"
#include "host/resource/resource_control.h"
#include "host/text_bundle/text_bundle_control.h"
#include "tests/integration/counter_service_test_support.h"

namespace {

using ReferenceHost::Host;
using Testing::CounterServiceTest;
using Testing::ErrorRecords;

// A host's bundle of the add-on's catalogue stamp that lacks the add-on's
// texts: a message without arguments comes out empty, one with arguments as
// its identifier and the arguments ("#43192 (...)"), and no lookup reads
// outside the bundle. Each block is exactly as long as its size field says, so a read
// past it is caught (the asan preset).
TEST_F(CounterServiceTest, ABundleWithoutTheAddonsTextsIsNeverReadOutside) {
  const auto put = [](std::vector<unsigned char>& block, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  const auto bundle = [&](size_t size) {
    std::vector<unsigned char> block(size, 0xAB);
    put(block, 0, static_cast<uint32_t>(size));
    put(block, 4, Catalogue::kStamp);
    return block;
  };
  constexpr uint32_t kIds[] = {Catalogue::kCountersUpdateFailed,
                               Catalogue::kCounterServiceNotStarted,
                               Catalogue::kCounterNameRefused};
  struct Case {
    const char* name;
    std::vector<unsigned char> block;
  };
  std::vector<Case> cases;
  cases.push_back({"the header alone", bundle(8)});
  cases.push_back(
      {"ending inside the distance fields", bundle(Catalogue::kCounterNameRefused + 2)});
  std::vector<unsigned char> outside = bundle(Catalogue::kCounterNameRefused + 8);
  for (const uint32_t id : kIds) put(outside, id, 0xFFFFFFF0);
  cases.push_back({"distances that lead outside", outside});
  // Texts of 0xABAB units, no zero unit before the end of the bundle.
  std::vector<unsigned char> unterminated = bundle(Catalogue::kCounterNameRefused + 8);
  for (const uint32_t id : kIds) put(unterminated, id, Catalogue::kCounterNameRefused + 4 - id);
  cases.push_back({"texts without their end inside", unterminated});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBundleControl::OfferBlock(c.block.data());
    ResourceControl::AnnounceLanguageChange();
    Host::TakeTraceRecords();

    service_->IncrementCounters({"a"}, 1);
    PorControl::WithholdUnitFactory(true);
    const Common::Error noFactory = StartFailure();
    PorControl::WithholdUnitFactory(false);
    EXPECT_EQ(noFactory.GetCode(), 0x024F0006u);
    EXPECT_EQ(noFactory.GetMessage(), u"") << "message 58000 has no arguments";
    StartAndSettle();
    service_->IncrementCounters({"\xFF"}, 1);
    services_->Writes().Drain();
    component_->Stop();

    const std::vector<LoggingControl::Record> errors = ErrorRecords(Host::TakeTraceRecords());
    ASSERT_EQ(errors.size(), 2u);
    ASSERT_EQ(errors[0].chain.size(), 1u);
    EXPECT_EQ(errors[0].chain[0].code, 0x024F0004u);
    EXPECT_EQ(errors[0].chain[0].message, u"#43192 (\"a\")");
    ASSERT_EQ(errors[1].chain.size(), 2u);
    EXPECT_EQ(errors[1].chain[0].code, 0x024F0003u);
    EXPECT_EQ(errors[1].chain[0].message, u"#43188 (\"\\xFF\")");
    EXPECT_EQ(errors[1].chain[1].code, 0x024F0007u);
    EXPECT_EQ(errors[1].chain[1].message, u"#43196 (\\xFF)");
  }
  TextBundleControl::SelectLanguage("en");
  ResourceControl::AnnounceLanguageChange();
}

}  // namespace

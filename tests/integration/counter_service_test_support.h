// Shared set-up of the counter service tests: the add-on loaded in the
// reference host, its component created, and the host's services (service
// set) ready to start it with. The machine identity is the configured one,
// so that every run sees the same GUID.
#ifndef TESTS_INTEGRATION_COUNTER_SERVICE_TEST_SUPPORT_H_
#define TESTS_INTEGRATION_COUNTER_SERVICE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/logging/logging_control.h"
#include "host/por/host_unit_factory.h"
#include "host/services/counter_values.h"
#include "host/services/service_set.h"
#include "tests/integration/addon_host_test_support.h"

namespace Testing {

inline constexpr Common::Guid kTestMachine{0x7E57C0DE, 0x0010, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

class CounterServiceTest : public AddonHostTest {
 protected:
  void SetUp() override {
    AddonHostTest::SetUp();
    HostServices::ServiceSetOptions options;
    options.configuredMachine = kTestMachine;
    options.machineIdPath = "/nonexistent/machine-id";
    options.registryWorkers = Workers();
    services_ = std::make_unique<HostServices::ServiceSet>(options);
    plugin_ = &LoadPlugin();
    ASSERT_TRUE(host_->LoadComponents(*plugin_).IsSuccess());
    component_ = host_->Records().at(0).component;
    service_ = &ReferenceHost::Host::CastToCounterService(*component_);
  }

  void TearDown() override {
    if (host_ != nullptr && host_->IsOpen() && component_ != nullptr) {
      component_->Stop();
      // No completion may still be running in the add-on's code when it is
      // unloaded.
      services_->Writes().Drain();
      host_->FreePlugin(*plugin_, 1);
    }
    AddonHostTest::TearDown();
    services_.reset();
  }

  virtual unsigned Workers() const { return 2; }

  // Starts the component with the host's services; the registration done.
  void StartAndSettle() {
    component_->Start(&services_->Directory());
    services_->Writes().Drain();
  }

  // What Start throws (Success when it does not).
  Common::Error StartFailure() {
    try {
      component_->Start(&services_->Directory());
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }

  Por::UnitPtr Key() const {
    return HostServices::MakeCountersKey(kTestMachine, PorHost::GetHostUnitFactory());
  }

  // The stored counters of the test machine; `registered` says whether the
  // object exists.
  std::map<std::string, uint64_t> Stored(bool* registered = nullptr) {
    std::map<std::string, uint64_t> counters;
    const bool found = services_->Objects().Read(*Key(), [&](const Por::View::Unit& object) {
      counters = HostServices::ReadCounterValues(object);
    });
    if (registered != nullptr) *registered = found;
    return counters;
  }

  std::unique_ptr<HostServices::ServiceSet> services_;
  Core::PluginLifecycle* plugin_ = nullptr;
  ComponentManagement::Component* component_ = nullptr;
  Statistics::CounterService* service_ = nullptr;
};

// The error records among `records`.
inline std::vector<LoggingControl::Record> ErrorRecords(
    const std::vector<LoggingControl::Record>& records) {
  std::vector<LoggingControl::Record> errors;
  for (const LoggingControl::Record& record : records) {
    if (record.kind == LoggingControl::RecordKind::kError) errors.push_back(record);
  }
  return errors;
}

}  // namespace Testing

#endif  // TESTS_INTEGRATION_COUNTER_SERVICE_TEST_SUPPORT_H_

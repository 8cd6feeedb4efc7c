# Tracing, the logging binding, safe assertions, stack dumps and guarded
# closing. Stack logs format their texts with common_errors' text helpers.
csa_library(common_reporting
  SOURCES trace.cc logging_bind.cc safe_assert.cc stack_dump.cc safe_close.cc
  HEADERS trace.h logging_bind.h safe_assert.h stack_dump.h safe_close.h
  DEPS common_errors logging)

# The trace recorder that tests of every layer above use.
csa_test_support(common_reporting_test_support
  HEADERS trace_recorder_test_support.h
  DEPS common_reporting)

csa_test(common_trace_test SOURCES trace_test.cc DEPS common_reporting_test_support
  LABELS concurrency)
csa_test(common_logging_bind_test SOURCES logging_bind_test.cc DEPS common_reporting)
csa_test(common_safe_assert_test SOURCES safe_assert_test.cc DEPS common_reporting_test_support
  LABELS concurrency)
csa_test(common_safe_close_test SOURCES safe_close_test.cc DEPS common_reporting)
csa_test(common_stack_dump_test SOURCES stack_dump_test.cc DEPS common_reporting_test_support)
# The test's own functions are exported so that backtrace_symbols can name
# them and the test can check demangled frame lines.
set_target_properties(common_stack_dump_test PROPERTIES ENABLE_EXPORTS ON)

# The allocation-failure loop over tracing through the logging binding and
# over safe assertions in each mode; it replaces the heap functions, so it
# is a program of its own.
csa_test(common_reporting_allocation_test SOURCES reporting_allocation_test.cc
  DEPS common_reporting allocation_failure_test_support)

# Errors and line tags, localized messages, text formatting, UTF conversion,
# GUID text and buffers. Texts of the loaded bundle come from common_runtime;
# Common::Error's type identity (its virtual operation and type information)
# comes from the host's libpor.so, so everything that makes or catches an
# error links `por` through this library.
csa_library(common_errors
  SOURCES error.cc utf.cc text_format.cc localized_error.cc guid_text.cc buffer.cc
  HEADERS error.h module_name.h line_tag.h utf.h text_format.h localized_error.h guid.h guid_text.h buffer.h
  DEPS common_base common_runtime catalogue por)

csa_test(common_errors_test
  SOURCES error_test.cc utf_test.cc text_format_test.cc localized_error_test.cc guid_test.cc
          buffer_test.cc
  DEPS common_errors common_runtime_test_support
  LABELS concurrency)  # counts shared across threads

# Error nodes made the way another host may make them, for the tests of the
# layers that copy and compare errors.
csa_test_support(common_errors_test_support
  HEADERS foreign_error_test_support.h
  DEPS common_errors)

# The allocation-failure loop over making, cloning, chaining and formatting
# errors. It replaces the heap functions, so it is a program of its own.
csa_test(common_errors_allocation_test SOURCES error_allocation_test.cc
  DEPS common_errors common_runtime_test_support allocation_failure_test_support)

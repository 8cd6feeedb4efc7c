# Errors, localized messages, text formatting, UTF conversion, GUID text,
# buffers and error serialization. The string pool needs the recursive
# mutex of common_unix; texts of the loaded bundle come from core_text_bundle.
csa_library(common_errors
  SOURCES error.cc utf.cc text_format.cc localized_error.cc guid.cc buffer.cc string_pool.cc
          error_serialization.cc
  DEPS catalogue core_text_bundle common_unix)

csa_test(common_errors_test
  SOURCES error_test.cc utf_test.cc text_format_test.cc localized_error_test.cc guid_test.cc
          buffer_test.cc error_serialization_test.cc
  DEPS common_errors por
  LABELS concurrency)  # counts shared across threads, string pool

# The allocation-failure loop over errors and their serialization. Each
# program replaces the heap functions, so each is a program of its own.
csa_test(common_errors_allocation_test SOURCES error_allocation_test.cc
  DEPS common_errors allocation_failure_test_support por)
csa_test(common_serialization_allocation_test SOURCES error_serialization_allocation_test.cc
  DEPS common_errors allocation_failure_test_support por)

# Error serialization and the string pool that keeps the texts of restored
# errors. The pool is guarded by the recursive mutex of common_unix, so this
# group sits above it.
csa_library(common_serialization
  SOURCES string_pool.cc error_serialization.cc
  HEADERS string_pool.h error_serialization.h
  DEPS common_errors common_unix)

csa_test(common_serialization_test
  SOURCES error_serialization_test.cc
  DEPS common_serialization
  LABELS concurrency)  # string pool shared across threads

# The allocation-failure loop over serializing and restoring a chain; it
# replaces the heap functions, so it is a program of its own.
csa_test(common_serialization_allocation_test SOURCES error_serialization_allocation_test.cc
  DEPS common_serialization allocation_failure_test_support)

# Deep copies of errors whose nodes another host made.
csa_test(common_serialization_copy_test SOURCES error_copy_test.cc
  DEPS common_serialization common_errors_test_support)

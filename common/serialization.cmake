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

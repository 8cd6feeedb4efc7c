# The add-on's access to the host at run time, lowest of its libraries: the
# declarations of the host library functions and the host's localized text
# bundle. It links the host's text-bundle and resource libraries.
csa_library(common_runtime
  SOURCES text_bundle.cc
  HEADERS runtime/host_libraries.h text_bundle.h
  DEPS common_base catalogue zel_text_bundle resource)

# Builds bundles in memory for the tests of the layers that read texts.
csa_test_support(common_runtime_test_support
  HEADERS text_bundle_test_support.h
  DEPS common_runtime catalogue)

# The test provides the host functions itself, to feed bundles it builds and
# to watch the subscriptions.
csa_test(common_runtime_test
  SOURCES text_bundle_test.cc
  DEPS common_runtime_test_support
  LABELS concurrency)  # a bounded race of lookups with language changes

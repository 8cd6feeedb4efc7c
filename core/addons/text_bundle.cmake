# Access to the host's localized text bundle. The add-on links the host's
# text-bundle and resource libraries through this target.
csa_library(core_text_bundle
  SOURCES text_bundle.cc
  DEPS catalogue zel_text_bundle resource)

# The test provides the host functions itself, to feed bundles it builds and
# to watch the subscriptions.
csa_test(core_text_bundle_test
  SOURCES text_bundle_test.cc
  DEPS core_text_bundle por
  LABELS concurrency)  # a bounded race of lookups with language changes

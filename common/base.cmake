# Vocabulary headers that depend on nothing: every layer may use them.
csa_library(common_base HEADERS non_copyable.h string.h)

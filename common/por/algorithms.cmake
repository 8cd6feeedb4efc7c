# The tests of the value-tree algorithms: comparison and equality,
# type-mismatch errors and object wrappers, copying, typed access, matching
# and the hierarchy walk. Included by common/por/CMakeLists.txt, which lists
# the algorithms' sources with the rest of common_por.
csa_test(common_por_error_compare_test SOURCES error_compare_test.cc DEPS common_por)
csa_test(common_por_compare_test SOURCES compare_test.cc DEPS common_por_test_support)
csa_test(common_por_equality_test SOURCES equality_test.cc DEPS common_por_test_support)
csa_test(common_por_types_mismatch_test SOURCES types_mismatch_test.cc DEPS common_por_test_support)
csa_test(common_por_error_handler_test SOURCES error_handler_test.cc DEPS common_por_test_support)
csa_test(common_por_plain_object_test SOURCES plain_object_test.cc DEPS common_por_test_support)
# Lock-free installation raced from several threads.
csa_test(common_por_static_instance_test SOURCES static_instance_test.cc DEPS common_por_test_support
  LABELS concurrency)
csa_test(common_por_copy_unit_test SOURCES copy_unit_test.cc DEPS common_por_test_support)
csa_test(common_por_const_data_accessor_test SOURCES const_data_accessor_test.cc DEPS common_por_test_support)
csa_test(common_por_unit_match_test SOURCES unit_match_test.cc DEPS common_por_test_support)
csa_test(common_por_walk_hierarchy_test SOURCES walk_hierarchy_test.cc DEPS common_por_test_support)
csa_test(common_por_unit_walkers_test SOURCES unit_walkers_test.cc DEPS common_por_test_support)
csa_test(common_por_unit_match_pattern_test SOURCES unit_match_pattern_test.cc DEPS common_por_test_support)
csa_test(common_por_like_match_test SOURCES like_match_test.cc DEPS common_por_test_support)
csa_test(common_por_unit_printer_test SOURCES unit_printer_test.cc DEPS common_por_test_support)

# Errors made by another host, deep-copied into units: equal to their source.
csa_test(common_por_copied_error_compare_test SOURCES copied_error_compare_test.cc
  DEPS common_por_test_support common_errors_test_support)

# Assignment, trait expansion views, unit paths, the unit accumulator and
# diffs.
csa_test(common_por_assign_test SOURCES assign_test.cc DEPS common_por_test_support)
# Runs its cases on threads with a 1 MiB stack.
csa_test(common_por_deep_tree_test SOURCES deep_tree_test.cc DEPS common_por_test_support)
csa_test(common_por_path_utils_test SOURCES path_utils_test.cc DEPS common_por_test_support)
csa_test(common_por_trait_expansion_test SOURCES trait_expansion_test.cc DEPS common_por_test_support)
csa_test(common_por_unit_accumulator_test SOURCES unit_accumulator_test.cc DEPS common_por_test_support)
csa_test(common_por_unit_placement_test SOURCES unit_placement_test.cc DEPS common_por_test_support)
csa_test(common_por_state_diff_builder_test SOURCES state_diff_builder_test.cc DEPS common_por_test_support)

# The fast paths for the add-on's own units, on trees mixing them with a host
# factory whose classes bear the add-on's class names.
csa_test(common_por_in_memory_fast_path_test SOURCES in_memory_fast_path_test.cc
  DEPS common_por_test_support namesake_por)

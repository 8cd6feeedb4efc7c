# The host contract: the headers of the interfaces a host calls or
# implements when it loads the add-on (the add-on and its host object, the
# plugin lifecycle and its component sink, the component model, the counter
# service, the host's service registry, machine manager and object
# registry with the jobs and handlers they hand out, the error value and its
# node record), those its libraries implement for the add-on (the value-tree
# interfaces of libpor.so's unit factory, the async service and its
# synchronization callbacks, the host library functions), and every header
# they include. This list is the one place that says which headers a host
# builds against: the install rules ship exactly these, the test
# HostContractClosed checks that none of them includes a header left off it
# and that each, and only these, carries the contract's marker line, and the
# include check (LibraryLayering) lets the host stand-ins (host/) include
# these headers of the add-on and no others.
set(CSA_HOST_CONTRACT_HEADERS
  common/async/action_handler.h
  common/async/async_service.h
  common/async/descriptive_entity.h
  common/async/job.h
  common/async/synchronization_callback.h
  common/error.h
  common/guid.h
  common/runtime/host_libraries.h
  common/line_tag.h
  common/non_copyable.h
  common/por/array_value.h
  common/por/composite_value.h
  common/por/item_processor.h
  common/por/module_error.h
  common/por/property.h
  common/por/property_cursor.h
  common/por/property_name.h
  common/por/trait.h
  common/por/traits.h
  common/por/unit.h
  common/por/unit_factory.h
  common/por/unit_fwd.h
  common/por/unit_visitor.h
  common/por/unit_visitor_adaptor.h
  common/por/value.h
  common/por/value_type.h
  common/runtime/component_registry.h
  common/runtime/machine_manager.h
  common/string.h
  core/addons/addon.h
  core/addons/addon_loader.h
  core/plugins/component.h
  core/plugins/component_sink.h
  core/plugins/dynamic_caster.h
  core/plugins/plugin_lifecycle.h
  dml/object_registry.h
  statistics/counter_service/counter_service.h)

# Registers the test HostContractClosed: every header of the list includes,
# in quotes, only headers of the list, so the installed headers compile on
# their own; each carries the line "// Part of the host contract
# (cmake/HostContract.cmake): fixed layout." (on one line), and no other
# header does.
function(csa_add_host_contract_check)
  string(REPLACE ";" "," headers "${CSA_HOST_CONTRACT_HEADERS}")
  add_test(NAME HostContractClosed
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DHEADERS=${headers}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_host_contract.cmake)
endfunction()

# Registers the test ReadmeHostSnippet: the README's host code is the
# example host's (examples/minimal_host/main.cc), so it compiles.
function(csa_add_readme_snippet_check)
  add_test(NAME ReadmeHostSnippet
           COMMAND ${CMAKE_COMMAND} -DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/minimal_host/main.cc
                   -DREADME=${PROJECT_SOURCE_DIR}/README.md
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_readme_snippet.cmake)
endfunction()

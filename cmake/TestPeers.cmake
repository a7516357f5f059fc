# The loopback servers, reference peers and core driver that the data plane,
# protocol, DNS, controller, settings and TUN suites and their benchmarks all
# use: compiled once here, linked by each of them.
set(kerravo_tests_dir ${CMAKE_SOURCE_DIR}/tests)
add_library(kerravo_test_peers STATIC
  ${kerravo_tests_dir}/dataplane/test_servers.cpp ${kerravo_tests_dir}/dataplane/test_servers.h
  ${kerravo_tests_dir}/dataplane/core_driver.cpp ${kerravo_tests_dir}/dataplane/core_driver.h
  ${kerravo_tests_dir}/dataplane/udp_peers.cpp ${kerravo_tests_dir}/dataplane/udp_peers.h
  ${kerravo_tests_dir}/dataplane/net_namespace.cpp ${kerravo_tests_dir}/dataplane/net_namespace.h
  ${kerravo_tests_dir}/dataplane/provider_load.cpp ${kerravo_tests_dir}/dataplane/provider_load.h
  ${kerravo_tests_dir}/protocols/protocol_peers.cpp ${kerravo_tests_dir}/protocols/protocol_peers.h
  ${kerravo_tests_dir}/dns/dns_peers.cpp ${kerravo_tests_dir}/dns/dns_peers.h)
target_include_directories(kerravo_test_peers PUBLIC ${kerravo_tests_dir} ${kerravo_tests_dir}/dataplane
                           ${kerravo_tests_dir}/protocols ${kerravo_tests_dir}/dns)
target_link_libraries(kerravo_test_peers PUBLIC kerravo_core_dataplane kerravo_core Qt6::Network QCoro6::Core
                      QCoro6::Network nlohmann_json::nlohmann_json)

# The test doubles every suite and some benchmarks use: the manual clock and
# the in-memory secret store. They live with the tests: the application never
# builds them.
add_library(kerravo_test_doubles STATIC
  ${kerravo_tests_dir}/support/manual_clock.cpp ${kerravo_tests_dir}/support/manual_clock.h
  ${kerravo_tests_dir}/support/memory_secret_store.cpp ${kerravo_tests_dir}/support/memory_secret_store.h)
target_include_directories(kerravo_test_doubles PUBLIC ${kerravo_tests_dir})
target_link_libraries(kerravo_test_doubles PUBLIC kerravo_runtime Qt6::Core QCoro6::Core)

# The endpoint and its access control: RpcServerConnect and
# RpcServerDisconnect, with the capability SID derivation. Included by
# rpc/CMakeLists.txt once fp_rpc exists.
add_library(fp_rpc_endpoint STATIC
    ${CMAKE_CURRENT_LIST_DIR}/RpcServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CapabilitySid.cpp)
target_include_directories(fp_rpc_endpoint PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fp_rpc_endpoint PUBLIC fp_rpc_interface fp_rpc_server_stubs fp_common fp_wil
    rpcrt4 advapi32 bcrypt ntdll)
target_link_libraries(fp_rpc PUBLIC fp_rpc_endpoint)

# The generated dispatch tables call the manager routines of fp_rpc. Saying
# so lets the linker come back to fp_rpc for a program that reaches the
# stubs only through the endpoint (as the service does).
target_link_libraries(fp_rpc_server_stubs INTERFACE fp_rpc)

if(FP_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/endpoint_tests/CMakeLists.txt)
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/endpoint_tests ${CMAKE_CURRENT_BINARY_DIR}/endpoint_tests)
endif()

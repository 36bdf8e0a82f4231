# The endpoint's start and stop through the platform seam, its security
# descriptor and the capability SID derivation.
fp_add_gtest(fp_endpoint_tests
    SOURCES
        CapabilitySidTests.cpp
        RpcServerConnectTests.cpp
        EndpointExpectations.cpp
    LIBS fp_rpc fp_wil)

# The real run time on the real endpoint "HsaKorRpcEndpoint".
fp_add_gtest(fp_endpoint_smoke_tests
    SOURCES
        EndpointSmokeTests.cpp
    LIBS fp_rpc fp_wil
    PROPERTIES RESOURCE_LOCK fpservice_endpoint)

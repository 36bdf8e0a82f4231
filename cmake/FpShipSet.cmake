# The ship set: what `cmake --install` lays out, and nothing that only the
# tests or the simulations need (no stand-in DLL, no simulated host, no test
# or benchmark program). tests/ship/install_test.sh checks the same list,
# written as a table. Components:
#   programs          fpservice.exe, fpctl.exe
#   contract          rpc/HsaKorRpc.idl, rpc/HsaKorRpc.acf, for client developers
#   docs              docs/ (the client guide among them), THIRD-PARTY-NOTICES.txt
#   driver            driver/: fpcompanion.dll, fpcompanion.inf, tmf/; only
#                     from the MSVC/WDK build, whose driver binds to the real
#                     framework
#   driver_testbuild  the same package from the mingw-w64 build, whose driver
#                     binds only to our simulated UMDF host: installed only
#                     when asked for (--component driver_testbuild), into
#                     driver-testbuild/ with a README that says so
install(TARGETS fpservice fpctl RUNTIME DESTINATION . COMPONENT programs)
install(FILES rpc/HsaKorRpc.idl rpc/HsaKorRpc.acf DESTINATION rpc COMPONENT contract)
install(FILES docs/client-guide.md docs/operations.md docs/security.md DESTINATION docs COMPONENT docs)
install(FILES docs/third-party-notices.txt DESTINATION . RENAME THIRD-PARTY-NOTICES.txt COMPONENT docs)

if(MSVC OR FP_PLATFORM STREQUAL "windows")
    set(fp_driver_destination driver)
    set(fp_driver_component COMPONENT driver)
else()
    set(fp_driver_destination driver-testbuild)
    set(fp_driver_component COMPONENT driver_testbuild EXCLUDE_FROM_ALL)
    install(FILES driver/README-testbuild.txt DESTINATION ${fp_driver_destination} RENAME README.txt
            ${fp_driver_component})
endif()
# FILES, not TARGETS: the DLL without its import library.
install(FILES $<TARGET_FILE:fpcompanion> ${FP_DRIVER_PACKAGE_DIR}/fpcompanion.inf
        DESTINATION ${fp_driver_destination} ${fp_driver_component})
install(DIRECTORY ${FP_DRIVER_PACKAGE_DIR}/tmf/
        DESTINATION ${fp_driver_destination}/tmf ${fp_driver_component})

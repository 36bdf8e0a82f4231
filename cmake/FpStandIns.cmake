# Stand-ins for DLLs that the system provides (the biometric framework's
# winbio.dll, the firmware WMI provider's wbemsim.dll) go to
# <build>/standins, never to bin/ beside the programs: a program's own folder
# is searched before System32, so a stand-in there would replace the system's
# DLL for every program of that folder, also in a copy of bin/ on Windows.
# Under Wine they lie where the system's would, in the system32 of the build's
# prefix: scripts/wine-prefix.sh copies them there when it creates a prefix,
# and every build of a stand-in refreshes the copy.
function(fp_stand_in_for_system_dll target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${FP_STANDIN_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${FP_STANDIN_DIR})
    # Left there by builds from before this layout.
    file(REMOVE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.dll)
    if(FP_WINEPREFIX)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${target}> -DPREFIX=${FP_WINEPREFIX}
                    -P ${CMAKE_SOURCE_DIR}/cmake/FpRefreshStandIn.cmake
            VERBATIM)
    endif()
endfunction()

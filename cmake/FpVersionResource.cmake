# fp_add_version_resource(TARGET DESCRIPTION text)
# Gives a deliverable its VERSIONINFO resource from the one template
# FpVersionInfo.rc.in: the version of FpVersion.h, the product and company
# names and the copyright of the top-level CMakeLists.txt, the description
# given here, the file type from the target's kind (VFT_APP for a program,
# VFT_DLL for a DLL, the UMDF driver included: it is a user-mode DLL) and the
# file name the linker writes. A program also gets its application manifest
# (FpApplication.manifest.in) as resource 1 of type RT_MANIFEST, the one
# Windows reads when it starts the process.
enable_language(RC)

function(fp_add_version_resource target)
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    if(NOT ARG_DESCRIPTION)
        message(FATAL_ERROR "fp_add_version_resource(${target}): DESCRIPTION is required")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(FP_VI_FILE_TYPE VFT_APP)
    elseif(type STREQUAL "SHARED_LIBRARY")
        set(FP_VI_FILE_TYPE VFT_DLL)
    else()
        message(FATAL_ERROR "fp_add_version_resource(${target}): a ${type} has no version resource")
    endif()
    set(FP_VI_DESCRIPTION "${ARG_DESCRIPTION}")
    set(FP_VI_INTERNAL_NAME ${target})
    set(FP_VI_MANIFEST "")
    set(manifest "")
    if(type STREQUAL "EXECUTABLE")
        set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
        configure_file(${CMAKE_SOURCE_DIR}/cmake/FpApplication.manifest.in ${manifest} @ONLY)
        # CREATEPROCESS_MANIFEST_RESOURCE_ID (1), RT_MANIFEST (24).
        set(FP_VI_MANIFEST "1 24 \"${manifest}\"")
        if(MSVC)
            # The linker would embed a manifest of its own under the same id.
            target_link_options(${target} PRIVATE /MANIFEST:NO)
        endif()
    endif()
    file(READ ${CMAKE_SOURCE_DIR}/cmake/FpVersionInfo.rc.in template)
    string(CONFIGURE "${template}" resource @ONLY)
    # file(GENERATE) fills in the file name the target is linked as.
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    file(GENERATE OUTPUT ${output} CONTENT "${resource}")
    target_sources(${target} PRIVATE ${output})
    # The resource compiler reports no dependencies: a new version
    # (FpVersion.h) or manifest must still compile the resource again.
    set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/generated/FpVersion.h;${manifest}")
    target_link_libraries(${target} PRIVATE fp_version)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/FpVersionInfo.rc.in
        ${CMAKE_SOURCE_DIR}/cmake/FpApplication.manifest.in)
endfunction()

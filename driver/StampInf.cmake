# Writes fpcompanion.inf from its template at build time, as the WDK's
# stampinf does: DriverVer is the date of the build (UTC, or
# SOURCE_DATE_EPOCH's for a reproducible build) with the binaries' version,
# so that a driver built on a later day ranks as newer than one installed
# before, whatever the version says. The file is rewritten only when its
# text changes.
# cmake -DTEMPLATE=... -DOUTPUT=... -DVERSION=w.x.y.z -DCOMPANY=... -P StampInf.cmake
foreach(required TEMPLATE OUTPUT VERSION COMPANY)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "StampInf.cmake: ${required} is not given")
    endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "StampInf.cmake: VERSION \"${VERSION}\" is not w.x.y.z")
endif()
# mm/dd/yyyy, two digits each for month and day, as Windows reads it.
string(TIMESTAMP fp_driver_date "%m/%d/%Y" UTC)
set(FP_DRIVER_VER "${fp_driver_date},${VERSION}")
set(FP_COMPANY_NAME "${COMPANY}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

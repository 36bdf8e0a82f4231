# The forms of the HsaKorRpc contract (rpc/HsaKorRpc.idl and .acf) that the
# Wine IDL compiler (widl) needs, derived from the contract at build time.
# Build-internal: never shipped, never a second contract. A client
# developer reads and MIDL compiles the contract itself.
#
#   cmake -DFORM=client|server -DIDL=<contract .idl> -DACF=<contract .acf>
#         -DOUT=<folder> -P DeriveWidlForms.cmake
#
# writes <folder>/HsaKorRpc.idl and <folder>/HsaKorRpc.acf. What each change
# is for, with the same bytes on the wire as MIDL's stubs of the contract
# (the raw requests of rpc_end_to_end_test are laid out as MIDL lays them
# out, and both forms serve them):
#
# - Both forms: widl marshals an explicit [in] handle_t parameter as data,
#   4 bytes that MIDL never sends. Opnum 0 becomes
#   HsaKorRpcWidl_OpenSensorSession, without the binding parameter, bound
#   through the interface's implicit handle HsaKorRpc_Binding; the header
#   still declares OpenSensorSession with the contract's signature, and
#   HsaKorRpcWidlClient.c (client) and HsaKorRpcWidlServer.c (server) put
#   the one over the other. Code above the stubs sees the contract only.
# - Both forms: widl cannot parse [context_handle_noserialize] in an ACF,
#   so the ACF leaves it out. Wine's run time serializes calls on one
#   context handle anyway; the server serializes every call itself.
# - The server form: Wine's server stubs check neither count of the
#   conformant varying SID block against its declaration and allocate it at
#   whatever maximum count the request claims, never freeing it. Opnum 8
#   becomes HsaKorRpcWidl_DeleteTemplatesForSid, which takes the same bytes
#   as the fixed structure they are in NDR 2.0 (maximum count, offset,
#   actual count, the 68 bytes), which its stub neither sizes from the
#   request nor allocates; HsaKorRpcWidlServer.c refuses every block but
#   68, 0, 68 as robust stubs do, then calls DeleteTemplatesForSid with the
#   contract's signature, which the header declares.
#
# Every change names the contract's text it rewrites and fails when that
# text is not there exactly once, so a change of the contract that these
# forms do not follow stops the build instead of drifting.
cmake_minimum_required(VERSION 3.16)

foreach(required FORM IDL ACF OUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "DeriveWidlForms.cmake: -D${required}=... is missing")
    endif()
endforeach()
if(NOT FORM STREQUAL "client" AND NOT FORM STREQUAL "server")
    message(FATAL_ERROR "DeriveWidlForms.cmake: FORM is client or server, not '${FORM}'")
endif()

# derive(VARIABLE WHAT REGEX REPLACEMENT): REGEX must match exactly once.
function(derive variable what regex replacement)
    # Counted through a marker: a list of matches would split at semicolons.
    set(marker "<<DeriveWidlForms match>>")
    string(REGEX REPLACE "${regex}" "${marker}" marked "${${variable}}")
    string(REPLACE "${marker}" "" unmarked "${marked}")
    string(LENGTH "${marked}" marked_length)
    string(LENGTH "${unmarked}" unmarked_length)
    string(LENGTH "${marker}" marker_length)
    math(EXPR count "(${marked_length} - ${unmarked_length}) / ${marker_length}")
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "DeriveWidlForms.cmake: ${what}: the contract has ${count} matches of "
                            "'${regex}', not one; follow the contract's change here")
    endif()
    string(REGEX REPLACE "${regex}" "${replacement}" result "${${variable}}")
    set(${variable} "${result}" PARENT_SCOPE)
endfunction()

set(notice "// Derived from the HsaKorRpc contract for the Wine IDL compiler (${FORM} form) by\n// rpc/widl/DeriveWidlForms.cmake, which says why. Not the contract: do not ship or edit.\n")

file(READ "${IDL}" idl)
derive(idl "implicit binding handle"
       "(\n[ \t]*)pointer_default\\(unique\\)"
       "\\1implicit_handle(handle_t HsaKorRpc_Binding),\\1pointer_default(unique)")
derive(idl "OpenSensorSession without its binding parameter"
       "void OpenSensorSession\\([ \t\r\n]*\\[in\\] handle_t hBinding,[ \t\r\n]*"
       "void HsaKorRpcWidl_OpenSensorSession(")
set(contract_declarations
    "cpp_quote(\"void __cdecl OpenSensorSession(handle_t hBinding, SENSOR_SESSION_HANDLE* phSession);\")\n")
if(FORM STREQUAL "server")
    derive(idl "the SID block's structure"
           "(\n[ \t]*)void DeleteTemplatesForSid\\("
           "\\1typedef struct _HSAKOR_SID_BLOCK_NDR20 {\\1    unsigned long maximumCount;\\1    unsigned long offset;\\1    unsigned long actualCount;\\1    unsigned char sid[HSAKOR_SID_BLOCK_SIZE];\\1} HSAKOR_SID_BLOCK_NDR20;\n\\1void HsaKorRpcWidl_DeleteTemplatesForSid(")
    derive(idl "the SID block taken as that structure"
           "\\[in, size_is\\(HSAKOR_SID_BLOCK_SIZE\\), length_is\\(HSAKOR_SID_BLOCK_SIZE\\)\\] unsigned char sid\\[\\]"
           "[in] HSAKOR_SID_BLOCK_NDR20 sidBlock")
    string(APPEND contract_declarations
           "cpp_quote(\"void __cdecl DeleteTemplatesForSid(SENSOR_SESSION_HANDLE hSession, unsigned char* sid, LONG reserved);\")\n")
endif()
derive(idl "the contract's declarations after the interface"
       "\n}[ \t\r\n]*$"
       "\n}\n${contract_declarations}")

file(READ "${ACF}" acf)
derive(acf "no context_handle_noserialize"
       "typedef \\[context_handle_noserialize\\] SENSOR_SESSION_HANDLE;"
       "")

file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/HsaKorRpc.idl" "${notice}${idl}")
file(WRITE "${OUT}/HsaKorRpc.acf" "${notice}${acf}")

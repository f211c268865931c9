# Attaches the detached signature SIGNATURE to PROGRAM, writing SIGNED, and
# verifies the result against the certificate authorities in CA (the system's
# when empty). A signature that does not fit the program's bytes (made for
# other bytes, for the other program, cut short) stops the build, naming both
# files, and leaves no signed program behind.
file(REMOVE ${SIGNED})
get_filename_component(signed_dir ${SIGNED} DIRECTORY)
file(MAKE_DIRECTORY ${signed_dir})

set(ca_option)
if(CA)
  set(ca_option -CAfile ${CA})
endif()

function(refuse reason output)
  file(REMOVE ${SIGNED})
  message(FATAL_ERROR "The signature ${SIGNATURE} does not fit ${PROGRAM}: ${reason}\n${output}")
endfunction()

if(NOT EXISTS ${SIGNATURE})
  refuse("there is no such signature file" "")
endif()
file(SIZE ${SIGNATURE} size)
if(size EQUAL 0)
  refuse("the signature file is empty" "")
endif()

# attach-signature checks the signature as it attaches it, and writes its
# output even when the check fails: only its exit status tells.
execute_process(
  COMMAND ${OSSLSIGNCODE} attach-signature ${ca_option} -sigin ${SIGNATURE} -in ${PROGRAM} -out ${SIGNED}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  refuse("osslsigncode attach-signature failed" "${output}")
endif()
execute_process(COMMAND ${OSSLSIGNCODE} verify ${ca_option} -in ${SIGNED}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  refuse("osslsigncode verify failed" "${output}")
endif()
message(STATUS "Signed and verified: ${SIGNED}")

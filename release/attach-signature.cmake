# Attaches the detached signature SIGNATURE to PROGRAM, writing SIGNED, and
# checks that the signature belongs to those bytes: that the Authenticode
# digest it signs is the program's, and that its signer's signature over that
# digest is whole. A signature that does not belong (made for other bytes, for
# the other program, cut short, empty) stops the build, naming both files, and
# leaves no signed program behind.
#
# Whether the signer is to be trusted, and was valid when it signed, is not
# asked here: that needs authorities, a clock and revocation lists that a
# rebuild years later, offline, may not have. It is the user's check and the
# release tests'. So osslsigncode, which asks it as it attaches, only attaches,
# and sbverify checks belonging, given the signature's own certificates as
# the ones to trust; it heeds no certificate's dates and fetches nothing.
file(REMOVE ${SIGNED})
get_filename_component(signed_dir ${SIGNED} DIRECTORY)
file(MAKE_DIRECTORY ${signed_dir})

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

# attach-signature writes the signed program whether or not the system's
# authorities trust its signer, and its exit status says only the latter.
execute_process(COMMAND ${OSSLSIGNCODE} attach-signature -sigin ${SIGNATURE} -in ${PROGRAM} -out ${SIGNED}
  OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT EXISTS ${SIGNED})
  refuse("osslsigncode attach-signature could not attach it" "${output}")
endif()
get_filename_component(work_dir ${signed_dir} DIRECTORY)
set(certificates ${work_dir}/signature-certificates.pem)
execute_process(COMMAND ${OPENSSL} pkcs7 -inform DER -in ${SIGNATURE} -print_certs -out ${certificates}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  refuse("its certificates cannot be read" "${output}")
endif()
execute_process(COMMAND ${SBVERIFY} --cert ${certificates} ${SIGNED}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE ${certificates})
if(NOT result EQUAL 0)
  refuse("it is not a whole signature of these bytes (sbverify)" "${output}")
endif()
message(STATUS "Signed, and the signature belongs to the program: ${SIGNED}")

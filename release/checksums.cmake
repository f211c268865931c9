# Writes SHA256SUMS for the files in ZIPS (separated by commas), in the
# format `sha256sum -c` reads.
string(REPLACE "," ";" zips "${ZIPS}")
set(sums "")
foreach(zip IN LISTS zips)
  file(SHA256 ${zip} hash)
  string(APPEND sums "${hash}  ${zip}\n")
endforeach()
file(WRITE SHA256SUMS "${sums}")

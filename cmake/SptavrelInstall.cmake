# Installation and the Debian package. The programs go to bin/, the libraries to lib/sptavrel/
# (private: nothing else links them; RUNPATH $ORIGIN finds them beside each other), the database
# packages to share/sptavrel/db, and the service's files beside them under the prefix.
include(GNUInstallDirs)

# The build tree answers the same paths as an installed tree: build/share/sptavrel/db is the
# sources' db/, so `smshost db init` works from either.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/sptavrel)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/db ${CMAKE_BINARY_DIR}/share/sptavrel/db SYMBOLIC)

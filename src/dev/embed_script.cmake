# Joins the dev-mode script's own part and the Idiomorph library, with its
# licence, into the one text the server sends. Run by the build with
#   -DOWN=<own part> -DLIBRARY_DIR=<node_modules/idiomorph> -DOUT=<joined file>
# The library comes from `npm ci` in tools/devscript (scripts/setup); the
# build never fetches it.
set(library ${LIBRARY_DIR}/dist/idiomorph.js)
if(NOT EXISTS ${library} OR NOT EXISTS ${LIBRARY_DIR}/LICENSE)
  message(FATAL_ERROR "Idiomorph is missing from ${LIBRARY_DIR}: run scripts/setup (npm ci in tools/devscript)")
endif()
file(READ ${LIBRARY_DIR}/package.json package)
string(JSON version GET "${package}" version)
file(READ ${library} library_text)
# The classic-script build defines the global at the top level; the module
# builds would not, and the page would have no Idiomorph.
string(REGEX MATCH "(^|\n)var Idiomorph = " defines_global "${library_text}")
if(NOT defines_global)
  message(FATAL_ERROR "${library} does not define the global Idiomorph")
endif()
file(READ ${LIBRARY_DIR}/LICENSE licence)
file(READ ${OWN} own)
file(WRITE ${OUT}.tmp "${own}\n/* Idiomorph ${version}\n\n${licence}*/\n${library_text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

# Writes the package's copyright file from the licence at the root, so that
# its text lives in one place: cmake -DLICENSE=... -DTEMPLATE=... -DOUTPUT=... -P
# LICENSE's first paragraph holds its "Copyright (c) YEAR HOLDER" lines, the
# rest is the licence's text, which Debian's format indents by one space,
# with a "." for each empty line.
file(STRINGS ${LICENSE} lines)
file(READ ${LICENSE} text)
string(REGEX REPLACE "\n+$" "" text "${text}")
string(FIND "${text}" "\n\n" split)
if(split LESS 0)
  message(FATAL_ERROR "${LICENSE}: no empty line after the copyright lines")
endif()
string(SUBSTRING "${text}" 0 ${split} notices)
math(EXPR body_start "${split} + 2")
string(SUBSTRING "${text}" ${body_start} -1 body)
string(REGEX REPLACE "(^|\n)Copyright \\(c\\) " "\\1" holders "${notices}")
if(holders STREQUAL notices)
  message(FATAL_ERROR "${LICENSE}: its first paragraph has no \"Copyright (c) \" line")
endif()
string(REPLACE "\n" "\n " holders "${holders}")
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " license " ${body}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

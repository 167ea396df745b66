# Joins the page's three sources into the one document the program carries:
# the style sheet and the script take the places of the elements in the
# markup that name them, and the page's links to the service get this
# build's base URL. The text table stays a marker; start-up puts it in.
# Run as a script:
#   cmake -DMARKUP=page.html -DSTYLE=page.css -DSCRIPT=page.js -DAPI_URL=<url> -DOUT=<file> -P join.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${MARKUP}" page)
file(READ "${STYLE}" style)
file(READ "${SCRIPT}" script)

# Each source must not be able to end its own element early.
string(TOLOWER "${style}" lower)
string(FIND "${lower}" "</style" early)
if(NOT early EQUAL -1)
  message(FATAL_ERROR "join: ${STYLE} contains </style")
endif()
string(TOLOWER "${script}" lower)
string(FIND "${lower}" "</script" early)
if(NOT early EQUAL -1)
  message(FATAL_ERROR "join: ${SCRIPT} contains </script")
endif()

# Replaces the one occurrence of `placeholder`; none or several is an error.
function(fill placeholder content)
  string(FIND "${page}" "${placeholder}" first)
  string(FIND "${page}" "${placeholder}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "join: ${MARKUP} must hold ${placeholder} exactly once")
  endif()
  string(REPLACE "${placeholder}" "${content}" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()

fill("<link rel=\"stylesheet\" href=\"page.css\">" "<style>\n${style}</style>")
fill("<script src=\"page.js\"></script>" "<script>\n${script}</script>")

# The base URL as an attribute value.
string(REPLACE "&" "&amp;" url "${API_URL}")
string(REPLACE "\"" "&quot;" url "${url}")
string(REPLACE "<" "&lt;" url "${url}")
string(REPLACE ">" "&gt;" url "${url}")
string(FIND "${page}" "@TAVRIN_API_URL@" link)
if(link EQUAL -1)
  message(FATAL_ERROR "join: ${MARKUP} has no link to the service (@TAVRIN_API_URL@)")
endif()
string(REPLACE "@TAVRIN_API_URL@" "${url}" page "${page}")

# Only touch the output when it changes, so an unchanged page rebuilds nothing.
file(WRITE "${OUT}.tmp" "${page}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

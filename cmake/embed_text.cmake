# Writes INPUT into OUTPUT as a C++ function returning the file's text unchanged:
# NAMESPACE::FUNCTION() (by default core::embedded_config_json()).
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE core)
endif()
if(NOT DEFINED FUNCTION)
  set(FUNCTION embedded_config_json)
endif()
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\n"
"namespace ${NAMESPACE} { namespace { const char kText[] = {${bytes} 0}; }\n"
"std::string_view ${FUNCTION}() { return std::string_view(kText, ${byte_count}); }\n}\n")

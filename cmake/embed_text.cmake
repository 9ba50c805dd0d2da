# Writes INPUT into OUTPUT as a C++ function returning the file's text: NAMESPACE::FUNCTION()
# (by default core::embedded_config_json()). With HARDWARE_TEST set, the product configuration's
# `"hardware_test": false` becomes `"hardware_test": true` first (the text must hold it exactly
# once), which makes the hardware-test program's configuration.
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE core)
endif()
if(NOT DEFINED FUNCTION)
  set(FUNCTION embedded_config_json)
endif()
file(READ ${INPUT} text)
if(HARDWARE_TEST)
  string(REGEX MATCHALL "\"hardware_test\": false" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${INPUT} must hold \"hardware_test\": false exactly once")
  endif()
  string(REPLACE "\"hardware_test\": false" "\"hardware_test\": true" text "${text}")
endif()
string(HEX "${text}" content)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\n"
"namespace ${NAMESPACE} { namespace { const char kText[] = {${bytes} 0}; }\n"
"std::string_view ${FUNCTION}() { return std::string_view(kText, ${byte_count}); }\n}\n")

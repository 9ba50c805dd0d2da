# Helpers of the scripts that write generated C++ sources (run with cmake -P).

# Sets OUT to the bytes of HEX (lower-case hexadecimal digit pairs, as file(READ ... HEX) and
# string(HEX ...) give them) as C character literals, each followed by a comma: '\x41','\x42',
function(c_bytes OUT HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${HEX}")
  set(${OUT} "${bytes}" PARENT_SCOPE)
endfunction()

# Writes TEXT into OUTPUT unless it already holds exactly that, so what did not change does not
# rebuild.
function(write_if_changed OUTPUT TEXT)
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL TEXT)
      return()
    endif()
  endif()
  file(WRITE "${OUTPUT}" "${TEXT}")
endfunction()

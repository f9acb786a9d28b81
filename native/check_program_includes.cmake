# Run by the build (cmake -DDIR=... -DROOT=... -P) over one program's folder: program code includes
# its own folder's headers and the platform's face, never a simulation header, and no include climbs
# out of its folder with "../". Tests (*_test.cpp) and the testing/ and tools/ folders may do both.
file(GLOB_RECURSE sources RELATIVE ${DIR} ${DIR}/*.h ${DIR}/*.cpp)
list(FILTER sources EXCLUDE REGEX "^(testing|tools)/|_test\\.cpp$")

set(broken "")
foreach(source IN LISTS sources)
  file(READ ${DIR}/${source} text)
  file(RELATIVE_PATH shown ${ROOT} ${DIR}/${source})
  set(line 1)
  # Each include directive in turn: the line it is on is one more than the line breaks before it.
  while(text MATCHES "(^|\n)[ \t]*(#[ \t]*include[ \t]*[<\"]([^\">\n]*)[\">])")
    set(found "${CMAKE_MATCH_0}")
    set(directive "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    string(FIND "${text}" "${found}" at)
    string(LENGTH "${found}" length)
    math(EXPR end "${at} + ${length}")
    string(SUBSTRING "${text}" 0 ${end} before)
    string(SUBSTRING "${text}" ${end} -1 text)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    set(why "")
    if(path MATCHES "(^|/)simulation/")
      list(APPEND why "a simulation header")
    endif()
    if(path MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND why "climbs out of its folder with \"../\"")
    endif()
    if(why)
      list(JOIN why ", " why)
      string(APPEND broken "${shown}:${line}: ${directive}: ${why}\n")
    endif()
  endwhile()
endforeach()

if(broken)
  # Printed as it is: an error message of CMake's own would be rewrapped.
  message(NOTICE "${broken}Program code cannot reach the simulation: a program source includes its own "
                 "folder's headers and the platform's face only, never a simulation header, and no path that "
                 "climbs out of its folder with \"../\".")
  message(FATAL_ERROR "includes out of a program's reach")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)

# Every component ends up inside the shared library, which shows the host its C interface only.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(VX_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(VX_SANITIZERS)
  add_compile_options(-fsanitize=${VX_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # With the sanitizers' checks in the code, GCC sees uninitialised values where there are none.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=${VX_SANITIZERS})
  # Clang links a C program with the C part of the sanitizers' runtime alone. The C++ library needs the rest, and that
  # needs the C++ standard library.
  add_link_options("$<$<AND:$<LINK_LANGUAGE:C>,$<C_COMPILER_ID:Clang>>:-fsanitize-link-c++-runtime;-lstdc++>")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # With relative paths, checkouts in different places share one cache. The sanitizers' ignore lists are named by
  # absolute paths, which would keep each checkout's Clang build to itself.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      "CCACHE_IGNOREOPTIONS=-fsanitize-ignorelist=* -fsanitize-coverage-ignorelist=*" ${CCACHE_PROGRAM})
endif()

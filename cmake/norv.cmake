# Shared by the package's build and the framework's (framework/CMakeLists.txt): the compiler
# settings, the runtime layer src/runtime/ as a static library, and `norv_extension`, which
# makes one extension module of the running CPython 3.11.
include_guard(GLOBAL)

get_filename_component(NORV_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
# each function and object in a section of its own, so that the link keeps only what is used
add_compile_options(-ffunction-sections -fdata-sections)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# The modules use CPython's private API: they are built for, and only load in, CPython 3.11.
find_package(Python 3.11 EXACT REQUIRED COMPONENTS Interpreter Development.Module)

option(NORV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The interpreter internals that the runtime reads where the C API would take a longer way
# (src/runtime/internals.hpp says which); OFF builds the runtime on the plain C API alone.
option(NORV_USE_INTERNALS "Let the runtime read CPython 3.11's internal structures" ON)

# Every warning of -Wall and -Wextra is shown, and none is turned off. They are errors only
# where the project's own checks ask for it (.ci/run): a newer compiler than ours warns of
# more, and that must not break a user's build of an unchanged release.
option(NORV_WARNINGS_AS_ERRORS "Make every compiler warning an error" OFF)
set(NORV_WARNINGS -Wall -Wextra)
if(NORV_WARNINGS_AS_ERRORS)
    list(APPEND NORV_WARNINGS -Werror)
endif()

# The runtime layer, compiled into every module.
set(NORV_RUNTIME_SOURCES
    error.cpp
    function.cpp
    generator.cpp
    lookup_cache.cpp
    memo.cpp
    module.cpp
    ops.cpp)
list(TRANSFORM NORV_RUNTIME_SOURCES PREPEND "${NORV_ROOT}/src/runtime/")
add_library(norv_runtime STATIC ${NORV_RUNTIME_SOURCES})
target_include_directories(norv_runtime PUBLIC "${NORV_ROOT}/src/runtime")
target_link_libraries(norv_runtime PUBLIC Python::Module)
target_compile_options(norv_runtime PRIVATE ${NORV_WARNINGS})
target_compile_definitions(norv_runtime PRIVATE NORV_USE_INTERNALS=$<BOOL:${NORV_USE_INTERNALS}>)
if(NORV_SANITIZE)
    target_compile_options(norv_runtime PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(norv_runtime PUBLIC -fsanitize=address,undefined)
endif()

# norv_extension(<name> DESTINATION <folder in the wheel> SOURCES <file>...)
#
# The module exports PyInit_<name> and nothing else. The C++ standard library and libgcc are
# linked in statically, so importing a module loads no shared C++ runtime; --exclude-libs keeps
# their symbols local too. A sanitizer build keeps the shared C++ runtime instead, so that the
# sanitizers see every operator new and delete. Unused sections go (a smaller file to load).
function(norv_extension name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION" "SOURCES")
    Python_add_library(${name} MODULE WITH_SOABI ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE norv_runtime)
    target_compile_options(${name} PRIVATE ${NORV_WARNINGS})
    if(NOT NORV_SANITIZE)
        target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
                            -Wl,--gc-sections -Wl,-O1)
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${arg_DESTINATION})
endfunction()

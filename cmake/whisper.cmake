# whisper.cpp and its ggml, built as static libraries from the pinned source tree that
# scripts/setup.sh unpacks into third_party/whisper.cpp. CPU only, nothing but the libraries.
set(WHISPER_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${WHISPER_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp source tree missing in ${WHISPER_SOURCE_DIR}: run scripts/setup.sh")
endif()

# The build must run on any x86-64 machine it is copied to (CI may differ from the developer's),
# so no -march=native. SSE4.2 is in every x86-64 CPU of the last fifteen years; AVX2 + FMA are
# a large speed-up for real models and can be switched on where every target machine has them.
option(CORVANE_WHISPER_AVX2 "Build whisper.cpp with AVX, AVX2, FMA and F16C" OFF)

function(corvane_add_whisper)
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  set(GGML_NATIVE OFF)
  set(GGML_BACKEND_DL OFF)
  set(GGML_CPU_ALL_VARIANTS OFF)
  set(GGML_SSE42 ON)
  foreach(flag GGML_AVX GGML_AVX2 GGML_FMA GGML_F16C GGML_BMI2)
    set(${flag} ${CORVANE_WHISPER_AVX2})
  endforeach()
  # ggml's own thread pool honours the per-call thread count; OpenMP would keep its own.
  set(GGML_OPENMP OFF)
  set(GGML_BLAS OFF)
  set(GGML_CUDA OFF)
  set(GGML_VULKAN OFF)
  set(GGML_METAL OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_CCACHE OFF) # the launchers below already use ccache
  if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  endif()
  add_subdirectory(${WHISPER_SOURCE_DIR} ${PROJECT_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
endfunction()

set(CMAKE_POLICY_DEFAULT_CMP0077 NEW) # plain variables above set the library's options
corvane_add_whisper()
# Its headers are included as system headers, so their warnings stay out of ours.
set_target_properties(whisper ggml ggml-base ggml-cpu PROPERTIES SYSTEM ON)

# The toolkit check alone, in script mode, for the compiler given on the
# command line (-DCMAKE_CUDA_COMPILER_ID=... -DCMAKE_CUDA_COMPILER_VERSION=...).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/cuda_toolkit.cmake)
laplace_require_cuda_toolkit()
message(STATUS "accepted")

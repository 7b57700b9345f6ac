# The CUDA toolkit as the device code needs it, and the code its module carries.
# Included after enable_language(CUDA).

# C++17 in device code needs CUDA 11; 11.8 is the first toolkit that builds
# for Ada (8.9) and Hopper (9.0). Runtime calls added later are guarded by
# CUDART_VERSION in the source.
set(LAPLACE_BENCH_CUDA_MINIMUM 11.8)

function(laplace_require_cuda_toolkit)
  if(NOT CMAKE_CUDA_COMPILER_ID STREQUAL "NVIDIA")
    message(FATAL_ERROR
      "laplace_bench: the device code is built with NVIDIA's nvcc; found "
      "${CMAKE_CUDA_COMPILER_ID} ${CMAKE_CUDA_COMPILER_VERSION} (${CMAKE_CUDA_COMPILER}). "
      "Point CUDACXX or CMAKE_CUDA_COMPILER at nvcc, or configure with "
      "-DLAPLACE_BENCH_CUDA=OFF to build the host stand-in only.")
  endif()
  if(CMAKE_CUDA_COMPILER_VERSION VERSION_LESS LAPLACE_BENCH_CUDA_MINIMUM)
    message(FATAL_ERROR
      "laplace_bench: found CUDA ${CMAKE_CUDA_COMPILER_VERSION} (${CMAKE_CUDA_COMPILER}); "
      "the device code needs CUDA ${LAPLACE_BENCH_CUDA_MINIMUM} or newer. Install a newer "
      "toolkit and point CUDACXX or CMAKE_CUDA_COMPILER at its nvcc, or configure with "
      "-DLAPLACE_BENCH_CUDA=OFF to build the host stand-in only.")
  endif()
endfunction()

# Sets <prefix>_SASS to the architectures the module has machine code for and
# <prefix>_PTX to those it has PTX for (numbers as in CMAKE_CUDA_ARCHITECTURES,
# sorted). For all and all-major, or OFF (no flag: nvcc's default), nvcc
# decides, so its dry run is asked what it would embed; a list, or native,
# says it directly.
function(laplace_cuda_module_architectures prefix)
  set(sass "")
  set(ptx "")
  if(CMAKE_CUDA_ARCHITECTURES MATCHES "^(all|all-major)$" OR NOT CMAKE_CUDA_ARCHITECTURES)
    set(arch_flag "")
    if(CMAKE_CUDA_ARCHITECTURES)
      set(arch_flag -arch=${CMAKE_CUDA_ARCHITECTURES})
    endif()
    execute_process(
      COMMAND "${CMAKE_CUDA_COMPILER}" ${arch_flag} --dryrun
              -c laplace_architectures.cu -o laplace_architectures.o
      WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
      RESULT_VARIABLE status
      OUTPUT_VARIABLE plan
      ERROR_VARIABLE plan)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "laplace_bench: nvcc ${arch_flag} --dryrun failed:\n${plan}")
    endif()
    # fatbinary's images: --image3=kind=elf,sm=75 (CUDA 12 on) or
    # --image=profile=sm_75 (CUDA 11).
    string(REGEX MATCHALL "kind=(elf|ptx),sm=[0-9]+[a-z]?|profile=(sm|compute)_[0-9]+[a-z]?"
           images "${plan}")
    foreach(image IN LISTS images)
      if(image MATCHES "^(kind=elf,sm=|profile=sm_)(.+)$")
        list(APPEND sass ${CMAKE_MATCH_2})
      elseif(image MATCHES "^(kind=ptx,sm=|profile=compute_)(.+)$")
        list(APPEND ptx ${CMAKE_MATCH_2})
      endif()
    endforeach()
  else()
    set(architectures ${CMAKE_CUDA_ARCHITECTURES})
    if(architectures STREQUAL "native")
      if(NOT CMAKE_CUDA_ARCHITECTURES_NATIVE)
        message(FATAL_ERROR "laplace_bench: CMAKE_CUDA_ARCHITECTURES=native, but CMake found no "
                            "GPU on this machine to build for; name the architectures instead, "
                            "or leave the setting out to build for all that nvcc supports.")
      endif()
      set(architectures ${CMAKE_CUDA_ARCHITECTURES_NATIVE})
    endif()
    foreach(arch IN LISTS architectures)
      if(arch MATCHES "^([0-9]+[a-z]?)(-real|-virtual)?$")
        if(NOT CMAKE_MATCH_2 STREQUAL "-virtual")
          list(APPEND sass ${CMAKE_MATCH_1})
        endif()
        if(NOT CMAKE_MATCH_2 STREQUAL "-real")
          list(APPEND ptx ${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
  endif()
  if(NOT sass AND NOT ptx)
    message(FATAL_ERROR "laplace_bench: no CUDA architecture to build for in "
                        "CMAKE_CUDA_ARCHITECTURES=${CMAKE_CUDA_ARCHITECTURES}")
  endif()
  list(REMOVE_DUPLICATES sass)
  list(REMOVE_DUPLICATES ptx)
  list(SORT sass COMPARE NATURAL)
  list(SORT ptx COMPARE NATURAL)
  set(${prefix}_SASS ${sass} PARENT_SCOPE)
  set(${prefix}_PTX ${ptx} PARENT_SCOPE)
endfunction()

# "sm_75 sm_80 sm_86, PTX compute_86": the module's code as the refusal of a
# GPU without code in it names it.
function(laplace_cuda_module_text out sass ptx)
  set(parts "")
  if(sass)
    list(TRANSFORM sass PREPEND "sm_")
    list(JOIN sass " " sass_text)
    list(APPEND parts "${sass_text}")
  endif()
  if(ptx)
    list(TRANSFORM ptx PREPEND "compute_")
    list(JOIN ptx " " ptx_text)
    list(APPEND parts "PTX ${ptx_text}")
  endif()
  list(JOIN parts ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

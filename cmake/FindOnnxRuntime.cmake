# ONNX Runtime comes as the shared library inside the npm package onnxruntime-node. The package is
# fetched with `npm pack` (never `npm install`, whose install script downloads files from
# elsewhere) into a cache folder outside the build tree, checked by hash, and the one library we
# need is extracted into the build tree. No header ships with it: we declare the C API ourselves.
#
# Offers: OnnxRuntime::onnxruntime (imported shared library), OnnxRuntime_LIBRARY.

set(_ort_version "1.31.1")
set(_ort_tarball_sha256 "d7a3de2b1bba92614abc74af909cc0ba4f4dd5347735418794edeb58cfef2d22")
set(_ort_library_sha256 "f19a4da48c4c65e0cdccff82354482f657fa91a3455b66174195b94ca55b0e6f")
set(_ort_member "package/bin/napi-v6/linux/x64/libonnxruntime.so.1")

if(DEFINED ENV{TESMAR_CACHE_DIR})
  set(_ort_default_cache "$ENV{TESMAR_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_ort_default_cache "$ENV{XDG_CACHE_HOME}/tesmar")
else()
  set(_ort_default_cache "$ENV{HOME}/.cache/tesmar")
endif()
set(TESMAR_ORT_CACHE "${_ort_default_cache}" CACHE PATH "Folder holding the onnxruntime-node tarball")
set(_ort_tarball "${TESMAR_ORT_CACHE}/onnxruntime-node-${_ort_version}.tgz")

function(_ort_sha256 file out)
  file(SHA256 "${file}" _h)
  set(${out} "${_h}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${_ort_tarball}")
  find_program(_ort_npm npm)
  if(NOT _ort_npm)
    message(FATAL_ERROR "ONNX Runtime: ${_ort_tarball} is missing and npm is not installed (run scripts/setup.sh)")
  endif()
  file(MAKE_DIRECTORY "${TESMAR_ORT_CACHE}")
  execute_process(COMMAND "${_ort_npm}" pack "onnxruntime-node@${_ort_version}" --silent
    WORKING_DIRECTORY "${TESMAR_ORT_CACHE}" RESULT_VARIABLE _ort_rc)
  if(NOT _ort_rc EQUAL 0 OR NOT EXISTS "${_ort_tarball}")
    message(FATAL_ERROR "ONNX Runtime: npm pack onnxruntime-node@${_ort_version} failed")
  endif()
endif()

_ort_sha256("${_ort_tarball}" _ort_have)
if(NOT _ort_have STREQUAL _ort_tarball_sha256)
  message(FATAL_ERROR "ONNX Runtime: ${_ort_tarball} has sha256 ${_ort_have}, expected ${_ort_tarball_sha256}")
endif()

set(_ort_libdir "${CMAKE_BINARY_DIR}/lib")
set(OnnxRuntime_LIBRARY "${_ort_libdir}/libonnxruntime.so.1")
set(_ort_ok FALSE)
if(EXISTS "${OnnxRuntime_LIBRARY}")
  _ort_sha256("${OnnxRuntime_LIBRARY}" _ort_have)
  if(_ort_have STREQUAL _ort_library_sha256)
    set(_ort_ok TRUE)
  endif()
endif()
if(NOT _ort_ok)
  set(_ort_tmp "${CMAKE_BINARY_DIR}/onnxruntime-extract")
  file(REMOVE_RECURSE "${_ort_tmp}")
  file(MAKE_DIRECTORY "${_ort_tmp}" "${_ort_libdir}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${_ort_tarball}" "${_ort_member}"
    WORKING_DIRECTORY "${_ort_tmp}" RESULT_VARIABLE _ort_rc)
  if(NOT _ort_rc EQUAL 0)
    message(FATAL_ERROR "ONNX Runtime: cannot extract ${_ort_member} from ${_ort_tarball}")
  endif()
  _ort_sha256("${_ort_tmp}/${_ort_member}" _ort_have)
  if(NOT _ort_have STREQUAL _ort_library_sha256)
    message(FATAL_ERROR "ONNX Runtime: extracted library has sha256 ${_ort_have}, expected ${_ort_library_sha256}")
  endif()
  file(RENAME "${_ort_tmp}/${_ort_member}" "${OnnxRuntime_LIBRARY}")
  file(REMOVE_RECURSE "${_ort_tmp}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime REQUIRED_VARS OnnxRuntime_LIBRARY VERSION_VAR _ort_version)

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::onnxruntime)
  add_library(OnnxRuntime::onnxruntime SHARED IMPORTED)
  set_target_properties(OnnxRuntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${OnnxRuntime_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1")
endif()

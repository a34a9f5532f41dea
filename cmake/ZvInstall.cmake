# Installation: the layer libraries with their public headers under include/zv/, the CMake package
# ZV (find_package(ZV CONFIG): ZV::zvcore, ZV::zvclient, ZV::zvscript with their dependencies), the
# pkg-config file zv.pc, and the Python module with the package ZV in the platform site-packages
# folder of the interpreter the module was built for, under the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${PROJECT_NAME})
set(ZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZV)

# zv_install_library(target [FOLDERS dir...] [PACKAGES name...] [PCREQUIRES module...]
#                    [PKGCONFIG var=module...] [PCLIBS flag...]): a layer library and the headers
# of its source folders into the install, its CMake packages found again by ZVConfig.cmake, and
# its pkg-config modules required by zv.pc. PKGCONFIG names modules the library links as
# PkgConfig::<var> imported targets; ZVConfig.cmake makes those targets again. Libraries are
# given lowest first.
function(zv_install_library target)
  cmake_parse_arguments(arg "" "" "FOLDERS;PACKAGES;PCREQUIRES;PKGCONFIG;PCLIBS" ${ARGN})
  install(TARGETS ${target} EXPORT ZVTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(folder IN LISTS arg_FOLDERS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${folder})
      install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
              DESTINATION ${ZV_INSTALL_INCLUDEDIR}/${folder}
              FILES_MATCHING PATTERN "*.h" PATTERN "*private.h" EXCLUDE)
    endif()
  endforeach()
  set(config)
  foreach(package IN LISTS arg_PACKAGES)
    string(APPEND config "find_dependency(${package})\n")
  endforeach()
  set(requires ${arg_PCREQUIRES})
  if(arg_PKGCONFIG)
    string(APPEND config "find_dependency(PkgConfig)\n")
  endif()
  foreach(entry IN LISTS arg_PKGCONFIG)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 var)
    list(GET pair 1 module)
    string(APPEND config "pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})\n")
    list(APPEND requires ${module})
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY ZV_INSTALL_CONFIG "${config}")
  set_property(GLOBAL APPEND PROPERTY ZV_INSTALL_PCREQUIRES ${requires})
  set_property(GLOBAL APPEND PROPERTY ZV_INSTALL_PCLIBS ${arg_PCLIBS})
  # Static libraries are linked highest first.
  get_property(libs GLOBAL PROPERTY ZV_INSTALL_LIBS)
  set_property(GLOBAL PROPERTY ZV_INSTALL_LIBS -l${target} ${libs})
endfunction()

zv_install_library(zvblake3)
zv_install_library(zvcore FOLDERS msgs support i18n sys map diff net rpc
                   PACKAGES OpenSSL ZLIB Threads nlohmann_json
                   PCREQUIRES openssl zlib nlohmann_json PCLIBS -pthread)
zv_install_library(zvclient FOLDERS client PACKAGES SQLite3 CURL PCREQUIRES sqlite3 libcurl)
if(TARGET zvscript)
  zv_install_library(zvscript FOLDERS script dme dmec
                     PKGCONFIG ZV_LUA=lua5.3 ZV_LUACJSON=lua5.3-cjson
                     PCLIBS -Wl,--undefined=zvClientScriptLoader)
endif()

# The CMake package.
install(EXPORT ZVTargets NAMESPACE ZV:: DESTINATION ${ZV_INSTALL_CMAKEDIR})
get_property(ZV_CONFIG_DEPENDENCIES GLOBAL PROPERTY ZV_INSTALL_CONFIG)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZVConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/ZVConfig.cmake INSTALL_DESTINATION ${ZV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/ZVConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/ZVConfig.cmake
              ${PROJECT_BINARY_DIR}/install/ZVConfigVersion.cmake
        DESTINATION ${ZV_INSTALL_CMAKEDIR})

# The pkg-config file, placed by its own folder so that the prefix may move.
get_property(zv_pc_libs GLOBAL PROPERTY ZV_INSTALL_LIBS)
get_property(zv_pc_requires GLOBAL PROPERTY ZV_INSTALL_PCREQUIRES)
get_property(zv_pc_extra GLOBAL PROPERTY ZV_INSTALL_PCLIBS)
list(REMOVE_DUPLICATES zv_pc_requires)
list(JOIN zv_pc_requires " " ZV_PC_REQUIRES)
list(JOIN zv_pc_libs " " ZV_PC_LIBS)
list(JOIN zv_pc_extra " " ZV_PC_EXTRA)
file(RELATIVE_PATH ZV_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" ZV_PC_PREFIX "${ZV_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zv.pc.in ${PROJECT_BINARY_DIR}/install/zv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/zv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python module and package: platlib of the interpreter's prefix scheme, relative to the prefix.
get_directory_property(zv_python DIRECTORY ${PROJECT_SOURCE_DIR}/python DEFINITION Python3_EXECUTABLE)
execute_process(
  COMMAND ${zv_python} -c
          "import sysconfig; print(sysconfig.get_path('platlib', 'posix_prefix', vars={'platbase': '/@', 'base': '/@'}))"
  OUTPUT_VARIABLE zv_platlib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^/@/" "" zv_platlib "${zv_platlib}")
set(ZV_PYTHON_SITEDIR ${zv_platlib} CACHE STRING
    "Where the Python module and package go, relative to the install prefix")
install(TARGETS ZVAPI LIBRARY DESTINATION ${ZV_PYTHON_SITEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/ZV DESTINATION ${ZV_PYTHON_SITEDIR}
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)

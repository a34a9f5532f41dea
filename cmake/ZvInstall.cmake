# Installation: the layer libraries with their public headers under include/zv/, the CMake package
# ZV (find_package(ZV CONFIG): ZV::zvcore, ZV::zvclient, ZV::zvscript with their dependencies), a
# pkg-config file for each library (zvcore.pc, zvclient.pc, zvscript.pc) and zv.pc for all of
# them, and the Python module (with its stub file) and the package ZV in the platform
# site-packages folder of the interpreter the module was built for, under the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${PROJECT_NAME})
set(ZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZV)

# zv_install_library(target [WITH library...] [FOLDERS dir...] [PACKAGES name...]
#                    [PCREQUIRES module...] [PKGCONFIG var=module...] [PCLIBS flag...] [APART]):
# a layer library (with the libraries WITH it, which have no file of their own) and the headers of
# its source folders into the install; its pkg-config file <target>.pc, requiring the library given
# before it and its own modules only; its CMake packages found again by ZVConfig.cmake. PKGCONFIG
# names modules the library links as PkgConfig::<var> imported targets; ZVConfig.cmake makes those
# targets again. APART: the library's targets and packages are looked up only for it, so that the
# libraries below need none of its packages. Libraries are given lowest first, each on the one
# before.
function(zv_install_library target)
  cmake_parse_arguments(arg "APART" "" "WITH;FOLDERS;PACKAGES;PCREQUIRES;PKGCONFIG;PCLIBS" ${ARGN})
  set(export ZVTargets)
  if(arg_APART)
    set(export ZV${target}Targets)
  endif()
  install(TARGETS ${target} ${arg_WITH} EXPORT ${export} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(folder IN LISTS arg_FOLDERS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${folder})
      install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
              DESTINATION ${ZV_INSTALL_INCLUDEDIR}/${folder}
              FILES_MATCHING PATTERN "*.h" PATTERN "*private.h" EXCLUDE)
    endif()
  endforeach()

  # ZVConfig.cmake: a missing package fails the package, or, APART, only leaves the library out.
  set(config)
  foreach(package IN LISTS arg_PACKAGES)
    if(arg_APART)
      string(APPEND config "find_package(${package} QUIET)\n"
             "if(NOT ${package}_FOUND)\n  list(APPEND zv_missing ${package})\nendif()\n")
    else()
      string(APPEND config "find_dependency(${package})\n")
    endif()
  endforeach()
  set(requires ${arg_PCREQUIRES})
  if(arg_PKGCONFIG)
    if(arg_APART)
      string(APPEND config "find_package(PkgConfig QUIET)\n")
    else()
      string(APPEND config "find_dependency(PkgConfig)\n")
    endif()
  endif()
  foreach(entry IN LISTS arg_PKGCONFIG)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 var)
    list(GET pair 1 module)
    if(arg_APART)
      string(APPEND config "if(PKG_CONFIG_FOUND)\n"
             "  pkg_check_modules(${var} QUIET IMPORTED_TARGET ${module})\nendif()\n"
             "if(NOT ${var}_FOUND)\n  list(APPEND zv_missing ${module})\nendif()\n")
    else()
      string(APPEND config "pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})\n")
    endif()
    list(APPEND requires ${module})
  endforeach()
  if(arg_APART)
    install(EXPORT ${export} NAMESPACE ZV:: DESTINATION ${ZV_INSTALL_CMAKEDIR})
    string(REPLACE "\n" "\n  " config "${config}")
    string(CONCAT config "if(NOT ZV_FIND_COMPONENTS OR ${target} IN_LIST ZV_FIND_COMPONENTS)\n"
           "  set(zv_missing)\n  ${config}zv_include_library(${target} \"\${zv_missing}\")\n"
           "endif()\n")
    set_property(GLOBAL APPEND_STRING PROPERTY ZV_INSTALL_CONFIG_APART "${config}")
  else()
    set_property(GLOBAL APPEND_STRING PROPERTY ZV_INSTALL_CONFIG "${config}")
    set_property(GLOBAL APPEND PROPERTY ZV_INSTALL_COMPONENTS ${target})
  endif()

  # Its own pkg-config file.
  set(libs -l${target})
  foreach(library IN LISTS arg_WITH)
    list(APPEND libs -l${library})
  endforeach()
  get_property(below GLOBAL PROPERTY ZV_INSTALL_LAST)
  zv_pkgconfig(${target} "${below};${requires}" "${libs};${arg_PCLIBS}")
  set_property(GLOBAL PROPERTY ZV_INSTALL_LAST ${target})

  # What zv.pc gathers: static libraries are linked highest first.
  set_property(GLOBAL APPEND PROPERTY ZV_INSTALL_PCREQUIRES ${requires})
  set_property(GLOBAL APPEND PROPERTY ZV_INSTALL_PCLIBS ${arg_PCLIBS})
  get_property(all GLOBAL PROPERTY ZV_INSTALL_LIBS)
  set_property(GLOBAL PROPERTY ZV_INSTALL_LIBS ${libs} ${all})
endfunction()

# zv_pkgconfig(name requires libs): <name>.pc, placed by its own folder so that the prefix may move.
function(zv_pkgconfig name requires libs)
  list(REMOVE_ITEM requires "")
  list(REMOVE_ITEM libs "")
  list(REMOVE_DUPLICATES requires)
  list(JOIN requires " " ZV_PC_REQUIRES)
  list(JOIN libs " " ZV_PC_LIBS)
  set(ZV_PC_NAME ${name})
  set(ZV_PC_DESCRIPTION "${zv_pc_description_${name}}")
  file(RELATIVE_PATH ZV_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" ZV_PC_PREFIX "${ZV_PC_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zv.pc.in ${PROJECT_BINARY_DIR}/install/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

set(zv_pc_description_zv "ZV version-control client library")
set(zv_pc_description_zvcore "ZV core: support, messages, maps, diff, system, charsets, network, RPC")
set(zv_pc_description_zvclient "ZV version-control client library: connections, commands, ClientUser")
set(zv_pc_description_zvscript "ZV client extension runtime: Lua 5.3 scripts and their bindings")

zv_install_library(zvcore WITH zvblake3 FOLDERS msgs support i18n sys map diff net rpc
                   PACKAGES OpenSSL ZLIB Threads nlohmann_json
                   PCREQUIRES openssl zlib nlohmann_json PCLIBS -pthread)
zv_install_library(zvclient FOLDERS client)
if(TARGET zvscript)
  zv_install_library(zvscript FOLDERS script dme dmec APART PACKAGES SQLite3 CURL
                     PCREQUIRES sqlite3 libcurl PKGCONFIG ZV_LUA=lua5.3 ZV_LUACJSON=lua5.3-cjson
                     PCLIBS -Wl,--undefined=zvClientScriptLoader)
endif()

# The CMake package.
install(EXPORT ZVTargets NAMESPACE ZV:: DESTINATION ${ZV_INSTALL_CMAKEDIR})
get_property(ZV_CONFIG_DEPENDENCIES GLOBAL PROPERTY ZV_INSTALL_CONFIG)
get_property(ZV_CONFIG_APART GLOBAL PROPERTY ZV_INSTALL_CONFIG_APART)
get_property(ZV_CONFIG_COMPONENTS GLOBAL PROPERTY ZV_INSTALL_COMPONENTS)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZVConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/ZVConfig.cmake INSTALL_DESTINATION ${ZV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/ZVConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/ZVConfig.cmake
              ${PROJECT_BINARY_DIR}/install/ZVConfigVersion.cmake
        DESTINATION ${ZV_INSTALL_CMAKEDIR})

# zv.pc: all the libraries in one file.
get_property(zv_pc_libs GLOBAL PROPERTY ZV_INSTALL_LIBS)
get_property(zv_pc_requires GLOBAL PROPERTY ZV_INSTALL_PCREQUIRES)
get_property(zv_pc_extra GLOBAL PROPERTY ZV_INSTALL_PCLIBS)
zv_pkgconfig(zv "${zv_pc_requires}" "${zv_pc_libs};${zv_pc_extra}")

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
# The module's types for type checkers, beside it (the package carries its py.typed marker).
install(FILES ${PROJECT_SOURCE_DIR}/python/ZVAPI.pyi DESTINATION ${ZV_PYTHON_SITEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/ZV DESTINATION ${ZV_PYTHON_SITEDIR}
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)

# -Wshadow holds for the whole tree but for the WebRTC session and the signaling server, whose
# code is being made clean under it on branches of their own. Until then these build without it:
# every target defined in their folders, their sources wherever another target compiles them,
# and the agent's start-up, which includes the session's headers. This file and its include()
# go once src/rtc, tools/qvsignal and their tests are clean.
set(QV_SHADOW_PENDING
    ${PROJECT_SOURCE_DIR}/src/rtc ${PROJECT_SOURCE_DIR}/tools/qvsignal
    ${PROJECT_SOURCE_DIR}/tests/rtc ${PROJECT_SOURCE_DIR}/tests/qvsignal)

function(qv_shadow_pending path out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pending IN LISTS QV_SHADOW_PENDING)
    cmake_path(IS_PREFIX pending "${path}" NORMALIZE inside)
    if(inside)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(qv_exempt_pending_from_shadow dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  qv_shadow_pending(${dir} dir_pending)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    if(dir_pending)
      target_compile_options(${target} PRIVATE -Wno-shadow)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE absolute)
      qv_shadow_pending(${absolute} source_pending)
      if(source_pending)
        set_property(SOURCE ${absolute} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS -Wno-shadow)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qv_exempt_pending_from_shadow(${subdir})
  endforeach()
endfunction()

qv_exempt_pending_from_shadow(${PROJECT_SOURCE_DIR})
if(TARGET qv_app)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/app/agent.cpp DIRECTORY ${PROJECT_SOURCE_DIR}/src/app
               APPEND PROPERTY COMPILE_OPTIONS -Wno-shadow)
endif()

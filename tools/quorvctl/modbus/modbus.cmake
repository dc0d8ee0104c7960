# The Modbus TCP server of quorvctl (quorvctl modbus): the gateway and its register map, on
# Boost.Asio (Debian's libboost-dev, headers only, in the tool only), as the commissioning page,
# whose line queue and serving (web/drive_queue, web/serving.h) it shares; the Windows build
# takes Boost as web.cmake finds it (the build machine's headers).
find_package(Threads REQUIRED)
if(NOT TARGET Boost::headers)
  find_package(Boost 1.70 CONFIG QUIET)
endif()
get_target_property(_modbus_defs quorvctl COMPILE_DEFINITIONS)
if(NOT TARGET Boost::headers OR NOT "QUORVCTL_WITH_WEB=1" IN_LIST _modbus_defs)
  message(STATUS "quorvctl: Boost (libboost-dev) not found; 'quorvctl modbus' is left out")
  target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_MODBUS=0)
  return()
endif()
set(_modbus ${CMAKE_CURRENT_LIST_DIR})
target_sources(quorvctl PRIVATE ${_modbus}/register_map.cpp ${_modbus}/reply_texts.cpp ${_modbus}/gateway.cpp ${_modbus}/tcp_server.cpp)
target_link_libraries(quorvctl PRIVATE Boost::headers Threads::Threads)
target_compile_definitions(quorvctl PRIVATE QUORVCTL_WITH_MODBUS=1)

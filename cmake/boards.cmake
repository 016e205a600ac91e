# every board's facts as make reads them, from board/NAME/board.mk and its
# family's platform.mk: VT_BOARDS, the default board first, and
# VT_BOARD_<NAME>_<KEY> for each of their keys. a new board is its folder
include(${CMAKE_CURRENT_LIST_DIR}/make_vars.cmake)

file(GLOB vt_board_mks CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/board/*/board.mk)
set(VT_BOARDS)
foreach(mk IN LISTS vt_board_mks)
  get_filename_component(dir ${mk} DIRECTORY)
  get_filename_component(board ${dir} NAME)
  vt_read_make_vars(${mk} VT_BOARD_${board}_)
  if(VT_BOARD_${board}_PLATFORM)
    vt_read_make_vars(${CMAKE_SOURCE_DIR}/platform/${VT_BOARD_${board}_PLATFORM}/platform.mk VT_BOARD_${board}_)
  endif()
  if(VT_BOARD_${board}_BOARD_DEFAULT)
    list(PREPEND VT_BOARDS ${board})
  else()
    list(APPEND VT_BOARDS ${board})
  endif()
  # the facts its headers read, as make passes them to the kernel
  separate_arguments(defines UNIX_COMMAND "BOARD_UART ${VT_BOARD_${board}_PLATFORM_DEFINES}")
  set(VT_BOARD_${board}_DEFINITIONS)
  foreach(key IN LISTS defines)
    list(APPEND VT_BOARD_${board}_DEFINITIONS "${key}=(${VT_BOARD_${board}_${key}})")
  endforeach()
endforeach()

# the fact KEY of a board as a C++ initialiser in *out: a number in hex
# (make's facts are C expressions) or, given QUOTE, a string
function(vt_board_fact board key out)
  set(value "${VT_BOARD_${board}_${key}}")
  if("QUOTE" IN_LIST ARGN)
    set(${out} "\"${value}\"" PARENT_SCOPE)
    return()
  endif()
  if(value STREQUAL "")
    set(value 0)
  endif()
  math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# the host's board table (host/qemu.h's qemu_board), a row a board
function(vt_board_table out)
  set(rows)
  foreach(board IN LISTS VT_BOARDS)
    set(p VT_BOARD_${board}_)
    vt_board_fact(${board} BOARD_RAM_START ram_start)
    vt_board_fact(${board} BOARD_RAM_END ram_end)
    vt_board_fact(${board} BOARD_UART uart)
    vt_board_fact(${board} BOARD_UART_CLOCK uart_clock)
    vt_board_fact(${board} QEMU_SINCE qemu_since QUOTE)
    # the default board's images lie at the build folder's top, as make puts them
    set(images "\"${board}\"")
    if(${p}BOARD_DEFAULT)
      set(images "\"\"")
    endif()
    # a board that boots a raw image (*.img) takes it at its load address
    set(raw_at 0)
    if("${${p}BOARD_IMAGES}" MATCHES "\\.img")
      vt_board_fact(${board} BOARD_LOAD_ADDRESS raw_at)
    endif()
    set(fixed false)
    if(${p}QEMU_FIXED_MACHINE)
      set(fixed true)
    endif()
    set(memory nullptr)
    if(${p}QEMU_MEMORY)
      vt_board_fact(${board} QEMU_MEMORY memory QUOTE)
    endif()
    string(APPEND rows "\t{ .name = \"${board}\", .ram_start = ${ram_start}, .ram_end = ${ram_end}, .images = ${images},\n"
      "\t  .raw_at = ${raw_at}, .fixed_machine = ${fixed}, .memory = ${memory}, .uart_clock = ${uart_clock},\n"
      "\t  .qemu_since = ${qemu_since}, .uart = ${uart} },\n")
  endforeach()
  set(VT_BOARD_ROWS "${rows}")
  configure_file(${CMAKE_SOURCE_DIR}/host/qemu_boards.h.in ${out} @ONLY)
endfunction()

# a host build of a board's sources: its board.h found, and the facts it
# reads defined, as make builds them
function(vt_board_sources target scope board)
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR}/board/${board})
  target_compile_definitions(${target} ${scope} ${VT_BOARD_${board}_DEFINITIONS})
endfunction()

# Copies the application fonts (FONT_SOURCE/*.ttf) into FONT_TARGET, at build
# time, so that fonts fetched after configuring are shipped as well. Run with
# cmake -DFONT_SOURCE=... -DFONT_TARGET=... -P.
file(GLOB fonts "${FONT_SOURCE}/*.ttf")
if(fonts)
  file(MAKE_DIRECTORY "${FONT_TARGET}")
  foreach(font IN LISTS fonts)
    get_filename_component(name "${font}" NAME)
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${font}" "${FONT_TARGET}/${name}")
  endforeach()
endif()

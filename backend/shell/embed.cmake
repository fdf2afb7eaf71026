# tavrin_embed_directory(<out_var> <dir> <name> [DEPENDS files...]): generated C++ source
# holding every file under <dir>; tavrin::shell::embedded::<name>(count) returns its table.
set(TAVRIN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)
function(tavrin_embed_directory out_var dir name)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DNAME=${name} -P ${TAVRIN_EMBED_SCRIPT}
    DEPENDS ${TAVRIN_EMBED_SCRIPT} ${E_DEPENDS}
    COMMENT "Embedding ${dir}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

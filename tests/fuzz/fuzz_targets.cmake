# libFuzzer programs, one per fuzz entry point (clang only; scripts/fuzz.sh builds and runs them):
#   fuzz_<target> tests/fuzz/corpus/<target> -max_total_time=60
# The application library gets coverage instrumentation; the seed corpora also run as the
# ordinary test tests_fuzz in every build.
option(OMBRIX_FUZZ "Build the libFuzzer programs (needs clang)" OFF)
if(OMBRIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OMBRIX_FUZZ needs clang (libFuzzer)")
  endif()
  target_compile_options(app PRIVATE -fsanitize=fuzzer-no-link)
  set(OMBRIX_FUZZ_TARGETS
    xmltv_scanner=xmltvChunking guide_file=guideFile names_index=namesIndex
    method_codec=methodCodec json_depth=jsonDepth redactor=redactor
    m3u_playlist=m3uPlaylist xtream_decode=xtreamDecode xtream_merge=xtreamMerge prepared_store=preparedStore)
  foreach(pair ${OMBRIX_FUZZ_TARGETS})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 name)
    list(GET parts 1 driver)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_entry.cc)
    target_compile_definitions(fuzz_${name} PRIVATE OMBRIX_FUZZ_DRIVER=ombrix::fuzz::${driver})
    target_link_libraries(fuzz_${name} PRIVATE app)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endforeach()
endif()

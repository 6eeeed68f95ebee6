# rerazuder_fuzz_target(name SOURCE harness.cpp SEEDS dir LIBS libraries...)
#
# A harness defines LLVMFuzzerTestOneInput. Every build links it with
# core/tests/fuzz/replay_main.cpp into ${name}_replay and registers the test
# fuzz_seeds.${name}, which feeds it each file of the seed directory once:
# a harness that stops building or a seed that now fails shows in ctest.
# With RERAZUDER_FUZZ the same harness is also linked with libFuzzer as
# ${name}, which `make fuzz` runs.
function(rerazuder_fuzz_target name)
  cmake_parse_arguments(F "" "SOURCE;SEEDS" "LIBS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCE} ${PROJECT_SOURCE_DIR}/core/tests/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME fuzz_seeds.${name} COMMAND ${name}_replay ${F_SEEDS})
  if(RERAZUDER_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  endif()
endfunction()

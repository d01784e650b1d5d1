# Runs unity_names.awk on two sources that clash where one unit would not
# compile and agree where it would, and compares what it reports.
#   cmake -DDIR=<this folder> -DOUT=<scratch file> -P self_check.cmake
file(WRITE ${OUT} "fixture\t${DIR}/fixture_a.inc\nfixture\t${DIR}/fixture_b.inc\n")
execute_process(COMMAND awk -v root=${DIR}/ -f ${DIR}/unity_names.awk ${OUT}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
set(pair "has internal linkage in more than one source: fixture_a.inc fixture_b.inc")
set(expected
  "fixture: `korva::desktop::gui::Kind` ${pair}"
  "fixture: `korva::desktop::gui::Row` ${pair}"
  "fixture: `korva::desktop::gui::Size` ${pair}"
  "fixture: `korva::desktop::gui::count32` ${pair}"
  "fixture: `korva::desktop::gui::kLimit` ${pair}"
  "fixture: `korva::desktop::gui::kName` ${pair}"
  "fixture: `korva::desktop::gui::ready` ${pair}"
  "fixture: `korva::desktop::gui::twice` ${pair}")
string(REGEX MATCHALL "fixture: [^\n]*" found "${out}")
list(SORT found)
if(NOT rc EQUAL 1 OR NOT found STREQUAL expected)
  list(JOIN expected "\n  " want)
  list(JOIN found "\n  " got)
  message(FATAL_ERROR "unity_names.awk exited ${rc}; expected:\n  ${want}\nfound:\n  ${got}\n${out}")
endif()

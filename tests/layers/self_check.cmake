# Runs layers.awk on a small tree that breaks the order in each way it can be
# broken, and compares what it reports.
#   cmake -DDIR=<this folder> -DOUT=<scratch file> -P self_check.cmake
set(f ${DIR}/fixture)
set(files "")
foreach(p high/high mid/mid side/side low/low stray/stray)
  string(APPEND files "${f}/desktop/base/${p}.hpp\n")
endforeach()
foreach(p top/top bottom/bottom)
  string(APPEND files "${f}/engine/${p}.hpp\n")
endforeach()
file(WRITE ${OUT} "${files}")
execute_process(COMMAND awk -v root=${f}/ -f ${DIR}/layers.awk ${f}/map.md ${f}/known.txt ${OUT}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
set(expected
  "desktop/base/high/high.hpp:4: includes desktop/base/gone/gone.hpp, but base/gone is not below base/high"
  "desktop/base/low/low.hpp:4: includes desktop/base/high/high.hpp, but base/high is not below base/low"
  "desktop/base/low/low.hpp:5: includes desktop/gui/app/run_ui.hpp, but gui/app is not below base/low"
  "desktop/base/low/low.hpp:6: includes desktop/base/side/side.hpp, but base/side is not below base/low"
  "desktop/base/mid/mid.hpp:3: includes desktop/base/side/side.hpp, but base/side is not below base/mid"
  "desktop/base/side/side.hpp -> desktop/base/high/high.hpp: known exception no longer found (remove it from ${f}/known.txt)"
  "desktop/base/stray/stray.hpp: folder base/stray has no place in the desktop order"
  "engine/bottom/bottom.hpp:2: includes engine/top/top.hpp, but top is not below bottom")
string(REGEX MATCHALL "(desktop|engine)/[^\n]*" found "${out}")
list(SORT found)
if(NOT rc EQUAL 1 OR NOT found STREQUAL expected)
  list(JOIN expected "\n  " want)
  list(JOIN found "\n  " got)
  message(FATAL_ERROR "layers.awk exited ${rc}; expected:\n  ${want}\nfound:\n  ${got}\n${out}")
endif()

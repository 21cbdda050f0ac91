# Runs the floor check on a graph with known faults: it must fail and name every one of them.
execute_process(COMMAND ${PYTHON} ${CHECK} --dot ${GRAPH} OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "check-floors answered ${status} on a broken graph:\n${out}")
endif()
foreach(expected
    "tracking links panel, which is not on a floor below it"
    "front end panel_views links front end panel"
    "commands links commands_ui, which is not on a floor below it"
    "commands links Qt Widgets: commands → commands_ui → Qt6::Widgets"
    "tracking links Qt Widgets"
    "cleaner links capture, which is not on a floor below it"
    "stray has no floor")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "check-floors did not say \"${expected}\":\n${out}")
  endif()
endforeach()
string(FIND "${out}" "capture links cleaner" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "check-floors refused a downward link:\n${out}")
endif()

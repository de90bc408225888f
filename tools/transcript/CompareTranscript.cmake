# Runs the transcript tool and fails when its output differs from the committed transcript.
execute_process(COMMAND ${TOOL} ${PAGES} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ambrel-transcript failed (${result}): a step of the conversation cannot be played")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "docs/conversation.md is out of date; regenerate it with ambrel-transcript (diff ${OUTPUT} ${EXPECTED})")
endif()

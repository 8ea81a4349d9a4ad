# add_unit_test(NAME tst_x SOURCES a.cpp LIBS core [LABELS e2e] [TIMEOUT 60] [GUI])
# Builds one QtTest executable and registers it with CTest. Every test runs with
# its own temporary XDG folders (set up by the testsupport library), on the
# offscreen platform, so nothing leaks between tests or into the user's store.
# Tests run on Qt's own event dispatcher, as tallyra-desk does (QT_NO_GLIB), and with
# strict waits: a nested wait inside an HTTP handler ends the process (TimedWait.h).
function(add_unit_test)
    cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport Qt5::Test)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "TALLYRA_STRICT_WAITS=1;QT_NO_GLIB=1;QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;QTWEBENGINE_DISABLE_SANDBOX=1;TALLYRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# add_unit_test(NAME tst_x SOURCES a.cpp LIBS core [LABELS e2e] [TIMEOUT 60] [GUI])
# Builds one QtTest executable and registers it with CTest. Every test runs with
# its own temporary XDG folders (set up by the testsupport library), on the
# offscreen platform, so nothing leaks between tests or into the user's store.
# Tests run on Qt's own event dispatcher, as tallyra-desk does (QT_NO_GLIB), and with
# strict waits: a nested wait inside an HTTP handler ends the process (TimedWait.h).
# The longest tests start first, so that a run on a fresh build folder (no timings
# of an earlier run yet) does not end with one of them running alone. Seconds
# measured on an idle 2-core machine; CTest's own timings replace them after a run.
set(TALLYRA_TEST_COSTS
    tst_shop_e2e=128 tst_registercontract=33 tst_testcrm=26 tst_fiscale2e=24 tst_proxyhandler=21
    tst_casscale=19 tst_pinnacledisplay=17 tst_inetchecker=14 tst_references_e2e=14 tst_goodssearch=13)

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
    foreach(entry IN LISTS TALLYRA_TEST_COSTS)
        if(entry MATCHES "^${T_NAME}=([0-9]+)$")
            set_tests_properties(${T_NAME} PROPERTIES COST ${CMAKE_MATCH_1})
        endif()
    endforeach()
endfunction()

# Precompiled Qt headers, shared by every library, executable and test of the tree.
#
# Parsing Qt's headers is about two thirds of the time a source file of this tree
# takes to compile. Three small targets each precompile one set of headers once, and
# every other target reuses one of them (REUSE_FROM) instead of precompiling its own:
#
#   tallyra_pch       QtCore, QtNetwork and QtSql class headers: libraries, simulators, tools
#   tallyra_pch_test  the same and QtTest: targets that link Qt5::Test without widgets
#   tallyra_pch_gui   the same and QtTest with widgets: targets that link Qt5::Test and Qt5::Widgets
#
# A precompiled header is used only where it was built with a subset of the macros
# the using file defines, and none of the others appear in it: QtTest's headers look
# at QT_GUI_LIB and QT_WIDGETS_LIB, so tests with and without widgets need their own.
# The other Qt headers test no QT_*_LIB macro, so tallyra_pch defines only
# QT_CORE_LIB (its QtNetwork and QtSql headers come by include path alone).
#
# tallyra_use_precompiled_headers() runs once every target exists (end of the top
# CMakeLists.txt) and picks the set for each target from what it links; a target
# added later in any folder gets one with no line of its own. Shared and module
# libraries keep compiling without (their symbol visibility differs), as does a
# target that sets the TALLYRA_NO_PCH property. -DTALLYRA_PCH=OFF turns it off: a
# file must still include what it uses, the headers here only make it faster.
option(TALLYRA_PCH "Precompile the Qt headers once for all targets" ON)

set(TALLYRA_PCH_HEADERS
    <QAtomicInt> <QByteArray> <QCoreApplication> <QCryptographicHash> <QDate> <QDateTime> <QDir>
    <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue>
    <QList> <QMap> <QMutex> <QMutexLocker> <QObject> <QPair> <QPointer> <QProcess> <QRegularExpression>
    <QSet> <QSettings> <QStandardPaths> <QString> <QStringList> <QTemporaryDir> <QTextCodec> <QThread>
    <QTimer> <QUrl> <QUrlQuery> <QVariant>
    <QHostAddress> <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QSslConfiguration>
    <QSslSocket> <QTcpServer> <QTcpSocket>
    <QSqlDatabase> <QSqlError> <QSqlQuery>)
set(TALLYRA_PCH_TEST_HEADERS <QSignalSpy> <QtTest>)
set(TALLYRA_PCH_GUI_HEADERS <QApplication> <QCheckBox> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton>
    <QVBoxLayout> <QWidget>)

function(tallyra_pch_donor name)
    cmake_parse_arguments(D "" "" "LIBS;HEADERS" ${ARGN})
    set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled header of ${name}.\n")
    add_library(${name} STATIC ${source})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF TALLYRA_NO_PCH ON)
    target_link_libraries(${name} PRIVATE ${D_LIBS})
    # The headers of the modules whose macros the set leaves out, by path only.
    foreach(module Network Sql)
        target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt5::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(${name} PRIVATE ${TALLYRA_PCH_HEADERS} ${D_HEADERS})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # No time stamp in the file, so that ccache can reuse what it built before.
        target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
endfunction()

function(tallyra_directory_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        tallyra_directory_targets(${subdir} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tallyra_use_precompiled_headers)
    if(NOT TALLYRA_PCH)
        return()
    endif()
    tallyra_pch_donor(tallyra_pch LIBS Qt5::Core)
    tallyra_pch_donor(tallyra_pch_test LIBS Qt5::Core Qt5::Network Qt5::Test HEADERS ${TALLYRA_PCH_TEST_HEADERS})
    tallyra_pch_donor(tallyra_pch_gui LIBS Qt5::Core Qt5::Network Qt5::Test Qt5::Widgets
        HEADERS ${TALLYRA_PCH_TEST_HEADERS} ${TALLYRA_PCH_GUI_HEADERS})

    tallyra_directory_targets(${CMAKE_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(skip ${target} TALLYRA_NO_PCH)
        if(skip OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        tallyra_link_closure(${target} linked)
        if(NOT "Qt5::Core" IN_LIST linked)
            continue()
        endif()
        set(donor tallyra_pch)
        if("Qt5::Test" IN_LIST linked)
            # QtTest's headers depend on which of QtNetwork, QtGui and QtWidgets are linked.
            set(donor "")
            if("Qt5::Network" IN_LIST linked AND "Qt5::Widgets" IN_LIST linked)
                set(donor tallyra_pch_gui)
            elseif("Qt5::Network" IN_LIST linked AND NOT "Qt5::Gui" IN_LIST linked)
                set(donor tallyra_pch_test)
            endif()
        endif()
        if(donor)
            target_precompile_headers(${target} REUSE_FROM ${donor})
            if(type STREQUAL "EXECUTABLE" AND NOT donor STREQUAL "tallyra_pch")
                # A test includes its moc output in its own source, so the file
                # AUTOMOC compiles for it is empty (or nearly): loading a precompiled
                # header for it would cost a second or two for nothing.
                get_target_property(binary_dir ${target} BINARY_DIR)
                set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endif()
    endforeach()
endfunction()

#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: a Qt application in a temporary home (the
// settings store and the databases of a target stay out of the user's), and a
// log that goes nowhere, since a fuzzer runs each input thousands of times a
// second and the log lines are not what is under test.
namespace FuzzSupport {

// Call once from LLVMFuzzerInitialize.
void initApplication(int* argc, char*** argv);

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

} // namespace FuzzSupport
